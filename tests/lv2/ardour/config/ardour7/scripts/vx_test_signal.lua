ardour {
	["type"]    = "dsp",
	name        = "VX Test Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "Voxhall modules",
	description = [[A test signal that is a function of the transport position alone, so that
a render can be checked against a file: sample k is ((k * 37) % 1024 - 512) / 2048 (exact in
float) from k = 4096 on while the transport rolls, silence before and otherwise. The silent
start covers the cycles Ardour runs at the start position before an export.]]
}

function dsp_ioconfig () return { { audio_in = 1, audio_out = 1 } } end

function dsp_run (ins, outs, n_samples)
	local first = Session:transport_sample ()
	local rolling = Session:transport_rolling ()
	local a = {}
	for s = 1, n_samples do
		if rolling and first + s - 1 >= 4096 then
			a[s] = (((first + s - 1) * 37) % 1024 - 512) / 2048
		else
			a[s] = 0
		end
	end
	outs[1]:set_table (a, n_samples)
end
