/*
 * Connects a host's C-style calls to a C++ module object, in one of two generations fixed at
 * compile time. Opcodes reach Dispatch through the descriptor held inside the module; processing
 * goes through ProcessBlock in the single generation and straight to the chosen process function
 * in the factory one. The single generation keeps its own sample clock and time-ordered queue and
 * cuts blocks at event times, while the factory one takes the clock from the host and posts events
 * to it. DISPATCH_OPEN must come first, as it applies the process function and builds the pin
 * table; DISPATCH_CLOSE ends with the module deleted.
 */
#include "vx/VXModule_base.h"

#include <cstring>
#include <new>

#include "vx/VXLimits.h"
#include "vx/VXPlatform.h"

namespace {

// Both defaults hold until the host sends DISPATCH_SAMPLE_RATE and DISPATCH_BLOCK_SIZE.
constexpr float kDefaultSampleRate = 44100.0f;
constexpr int32_t kDefaultBlockSize = 1024;

// One per library: rewritten at each DISPATCH_PROCESS_RECORD.
ProcessRecord g_process_record;

intptr_t DispatcherEntryFunction(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                 int32_t value, void* ptr, float opt) {
    VXModule_base* module = VXModule_base::FromDescriptor(descriptor);
    if (module == nullptr) return 0;
    // Close() runs inside Dispatch while the object is still whole, because virtual calls made
    // from a base destructor would no longer reach a derived class. The descriptor is a member of
    // the module, so neither may be used after the delete.
    if constexpr (vx::kSingleModule) {
        if (opcode == DISPATCH_CLOSE) {
            module->Dispatch(opcode, index, value, ptr, opt);
            delete module;
            return 1;
        }
    }
    return module->Dispatch(opcode, index, value, ptr, opt);
}

int32_t SingleProcessEntryFunction(ModuleDescriptor* descriptor, int32_t start, int32_t count) {
    if (VXModule_base* module = VXModule_base::FromDescriptor(descriptor)) {
        module->ProcessBlock(start, count);
    }
    return 0;
}

void EventEntryFunction(void* object, PinEvent* event) {
    if (object == nullptr || event == nullptr) return;
    static_cast<VXModule_base*>(object)->HandleEvent(event);
}

// The type of m_descriptor selects the overload. This one ignores the process function: its entry
// stays SingleProcessEntryFunction, which looks up the current function through the module at run
// time.
[[maybe_unused]] void FillDescriptor(ModuleDescriptorSingle& d, VXModule_base* object,
                                     intptr_t /*host_data*/, FactoryProcessEntry /*process*/) {
    std::memset(&d, 0, sizeof d);
    d.magic = static_cast<int32_t>(vx::kSettings.magic);
    d.dispatcher = &DispatcherEntryFunction;
    d.object = object;
    d.one = 1;
    d.process_entry = &SingleProcessEntryFunction;
}

// Here the descriptor holds the process function itself, so a call through process_entry bypasses
// ProcessBlock and a later change of function must be written back with WriteProcessEntry.
[[maybe_unused]] void FillDescriptor(ModuleDescriptorFactory& d, VXModule_base* object,
                                     intptr_t host_data, FactoryProcessEntry process) {
    std::memset(&d, 0, sizeof d);
    d.magic = static_cast<int32_t>(vx::kSettings.magic);
    d.one = 1;
    d.host_data = host_data;
    d.object = object;
    d.dispatcher = &DispatcherEntryFunction;
    d.process_entry = process;
    d.event_entry = &EventEntryFunction;
}

// Nothing to write in the single generation, where RunProcess reads m_process at every call.
[[maybe_unused]] void WriteProcessEntry(ModuleDescriptorSingle&, FactoryProcessEntry) {}
[[maybe_unused]] void WriteProcessEntry(ModuleDescriptorFactory& d, FactoryProcessEntry process) {
    d.process_entry = process;
}

// PF_MODULE_TOO overrides PF_HOST_ONLY: a pin with both flags still takes a place in the module's
// table.
bool IsHostOnly(const PinInfo& info) {
    return (info.flags & PF_HOST_ONLY) != 0 && (info.flags & PF_MODULE_TOO) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pin table and event queue

bool VXPinTable::Allocate(int32_t count) {
    // Old pins are freed first, so pointers from an earlier GetPin go stale. A count of zero or
    // less succeeds with an empty table, which callers must tell apart from a filled one.
    Release();
    if (count <= 0) return true;
    m_pins = new (std::nothrow) VXPin[static_cast<size_t>(count)];
    if (m_pins == nullptr) return false;
    m_count = count;
    return true;
}

void VXPinTable::Release() {
    delete[] m_pins;
    m_pins = nullptr;
    m_count = 0;
}

// Threads the built-in nodes onto the free list, so the first kPoolSize events need no heap
// allocation.
VXEventQueue::VXEventQueue() {
    for (int i = 0; i < kPoolSize; ++i) {
        m_pool[i].pooled = true;
        m_pool[i].next = m_free;
        m_free = &m_pool[i];
    }
}

// Drains what was never delivered: heap nodes are deleted, and pooled ones just rejoin the free
// list inside this object.
VXEventQueue::~VXEventQueue() {
    while (Node* node = PopHead()) Release(node);
}

// Takes a free node first and falls back to the heap; returns null only when that allocation
// fails. The caller owns the node until Insert or Release.
VXEventQueue::Node* VXEventQueue::NewNode() {
    Node* node = m_free;
    if (node != nullptr) {
        m_free = node->next;
    } else {
        node = new (std::nothrow) Node;
        if (node == nullptr) return nullptr;
    }
    // The reset would wipe the pooled flag, and Release relies on it to choose between the free
    // list and delete. Losing it would pass an element of m_pool to delete.
    const bool pooled = node->pooled;
    *node = Node{};
    node->pooled = pooled;
    return node;
}

// Keeps the list sorted by time, with equal stamps in order of arrival. With 10, 20, 20 queued, a
// new 20 goes behind both others and a 15 goes between 10 and the first 20. Walking a pointer to
// the link makes an empty list and a new head need no special case.
void VXEventQueue::Insert(Node* node) {
    Node** link = &m_head;
    while (*link != nullptr &&
           !vx::ClockBefore(node->event.time_stamp, (*link)->event.time_stamp)) {
        link = &(*link)->next;
    }
    node->next = *link;
    *link = node;
}

// Unlinks the earliest node without freeing it; the caller must pass it to Release.
VXEventQueue::Node* VXEventQueue::PopHead() {
    Node* node = m_head;
    if (node != nullptr) {
        m_head = node->next;
        node->next = nullptr;
    }
    return node;
}

void VXEventQueue::Release(Node* node) {
    if (node == nullptr) return;
    if (node->pooled) {
        node->next = m_free;
        m_free = node;
    } else {
        delete node;
    }
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

VXModule_base::VXModule_base(HostCallback host, intptr_t host_data)
    : m_host(host),
      m_sample_rate(kDefaultSampleRate),
      m_block_size(kDefaultBlockSize),
      m_sample_clock(0),
      m_process(ProcessFunctionOf<&VXModule_base::ProcessNothing>()),
      m_chosen_process(m_process) {
    // Only the address of this is stored here, so it does not matter that a derived part is not
    // built yet. The factory descriptor starts with ProcessNothing as its entry.
    FillDescriptor(m_descriptor, this, host_data, m_process.record.code);
}

VXModule_base::~VXModule_base() = default;

// FillDescriptor stored a VXModule_base pointer in object, so the cast back from void* has to name
// that same type and not a derived class.
VXModule_base* VXModule_base::FromDescriptor(ModuleDescriptor* descriptor) {
    if (descriptor == nullptr) return nullptr;
    auto* d = reinterpret_cast<ModuleDescriptorOfGeneration*>(descriptor);
    return static_cast<VXModule_base*>(d->object);
}

// Stands in until a module chooses a process function; it leaves the output buffers as they were.
void VXModule_base::ProcessNothing(int32_t, int32_t) {}

// ---------------------------------------------------------------------------------------------
// Default virtual operations

void VXModule_base::OnPinChange(VXPin*) {}

// Called by ProcessBlock in the single generation and through the descriptor's event_entry in the
// factory one. Event types not listed are ignored.
void VXModule_base::HandleEvent(PinEvent* e) {
    if constexpr (vx::kSettings.checks) {
        if (e->time_stamp != SampleClock()) ReportIfChecked("e->time_stamp == SampleClock()");
    }
    switch (e->event_type) {
        case EVENT_PIN_CHANGE: {
            // A pin the table does not hold answers the inert pin, which takes no change.
            const auto index = static_cast<int32_t>(e->data_c);
            // data_c can be wider than 32 bits. On a 64-bit platform 0x100000002 would narrow to 2
            // and change pin 2; the comparison sees the difference and passes -1 instead.
            GetPin(index == e->data_c ? index : -1)->ApplyChange(e->data_a, e->data_b);
            return;
        }
        case EVENT_DATA:
            OnDataEvent(e->time_stamp, e->data_a, static_cast<uint16_t>(e->data_b & 0xFFFF));
            return;
        case EVENT_LOCAL_CALL:
            if constexpr (vx::kSingleModule) {
                // data_c is the address of a call record made by CallLater; the queue clears
                // it for events it did not make itself.
                auto* call = reinterpret_cast<VXEventQueue::CallRecord*>(e->data_c);
                if (call != nullptr && call->function.code != nullptr) {
                    call->function.code(call->object);
                }
                // Cleared once the call has run, so the same event cannot run it twice.
                e->data_c = 0;
            }
            return;
        case EVENT_POSTED_CALL:
            if constexpr (vx::kFactory) {
                if (e->data_c != 0) reinterpret_cast<PostedCallEntry>(e->data_c)(this);
            }
            return;
        default:
            return;
    }
}

intptr_t VXModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
    switch (opcode) {
        case DISPATCH_OPEN:
            // Applied on the first open only. m_opened must be set beforehand, or
            // SetProcessFunction would just store the choice again; and since both happen before
            // Open(), an override of Open() can pick another function with immediate effect.
            if (!m_opened) {
                m_opened = true;
                SetProcessFunction(m_chosen_process);
            }
            Open();
            return 0;
        case DISPATCH_CLOSE:
            Close();
            // Nothing may touch a member after this delete. The single generation returns 0 here
            // and is deleted by DispatcherEntryFunction instead.
            if constexpr (vx::kFactory) {
                delete this;
                return 1;
            }
            return 0;
        case DISPATCH_SAMPLE_RATE:
            SetSampleRate(opt);
            return 0;
        case DISPATCH_BLOCK_SIZE:
            SetBlockSize(value);
            return 0;
        case DISPATCH_QUERY_A:
            // In the factory generation the constant is false, so the virtual is not called and
            // the answer is 0.
            return vx::kSingleModule && QueryA(ptr) ? 1 : 0;
        case DISPATCH_QUERY_B:
            return vx::kSingleModule && QueryB(ptr) ? 1 : 0;
        case DISPATCH_PIN_INFO:
            if (ptr == nullptr) return 0;
            return GetPinInfo(index, static_cast<PinInfo*>(ptr)) ? 1 : 0;
        case DISPATCH_INSERT_EVENT:
            if constexpr (vx::kSingleModule) {
                if (ptr != nullptr) InsertEvent(static_cast<const PinEvent*>(ptr));
            } else if constexpr (vx::kSettings.reports_unsupported) {
                vx::ReportAssertion("VXModule_base", "false");
            }
            return 0;
        case DISPATCH_RESUME:
            Resume();
            if constexpr (vx::kFactory) {
                // Only a positive index reaches the hook; a plain resume with index 0 stops at
                // Resume().
                if (index > 0) ResumeHook(index);
            }
            return 0;
        case DISPATCH_MODULE_INFO:
            if constexpr (vx::kSingleModule) {
                if (ptr == nullptr) return 0;
                return GetModuleInfo(static_cast<ModuleInfo*>(ptr)) ? 1 : 0;
            }
            return 0;
        case DISPATCH_QUEUE_EMPTY:
            if constexpr (vx::kSingleModule && vx::kSettings.answers_queue_empty) {
                return m_events.Empty() ? 1 : 0;
            } else if constexpr (vx::kFactory && vx::kSettings.reports_unsupported) {
                vx::ReportAssertion("VXModule_base", "false");
            }
            return 0;
        case DISPATCH_HOST_REQUEST:
            if constexpr (vx::kFactory) OnHostRequest(value, index, ptr);
            return 0;
        case DISPATCH_PROCESS_RECORD:
            if constexpr (vx::kFactory && vx::kSettings.answers_process_record) {
                g_process_record.one = 1;
                g_process_record.size = static_cast<int32_t>(sizeof(ProcessFunctionRecord));
                // Points into this module, so the record follows later changes by
                // SetProcessFunction but must not be read once the module is gone. A request to
                // another module redirects the same shared record.
                g_process_record.function = &m_process.record;
                g_process_record.zero = 0;
                return reinterpret_cast<intptr_t>(&g_process_record);
            }
            return 0;
        default:
            return 0;
    }
}

// An override should still reach this code: until the table is built, GetPin answers the inert
// pin. A second open rebuilds the table, so VXPin pointers kept from the first one go stale.
void VXModule_base::Open() {
    if constexpr (vx::kSingleModule) {
        m_sample_clock = static_cast<uint32_t>(CallHost(HOST_SAMPLE_CLOCK));
    }
    BuildPinTable();
}

void VXModule_base::Close() {}
// Every module works at a rate inside the accepted range, whatever the host sends (a rate of
// +inf or 0 would otherwise size windows and periods without bound or divide by zero).
void VXModule_base::SetSampleRate(float rate) { m_sample_rate = vx::AcceptedSampleRate(rate); }
void VXModule_base::SetBlockSize(int32_t size) { m_block_size = size; }
float VXModule_base::SampleRate() { return m_sample_rate; }
int32_t VXModule_base::BlockSize() { return m_block_size; }
bool VXModule_base::GetPinInfo(int32_t, PinInfo*) { return false; }
bool VXModule_base::GetModuleInfo(ModuleInfo*) { return false; }
bool VXModule_base::QueryA(void*) { return false; }
bool VXModule_base::QueryB(void*) { return false; }

// The host's clock may have moved on while the module was suspended. Overdue events are raised to
// the new clock, which keeps the list sorted: at clock 500 the stamps 480, 490, 510 become 500,
// 500, 510.
void VXModule_base::Resume() {
    if constexpr (vx::kSingleModule) {
        m_sample_clock = static_cast<uint32_t>(CallHost(HOST_SAMPLE_CLOCK));
        for (VXEventQueue::Node* node = m_events.Head(); node != nullptr; node = node->next) {
            if (vx::ClockBefore(node->event.time_stamp, m_sample_clock)) {
                node->event.time_stamp = m_sample_clock;
            }
        }
    }
}

void VXModule_base::ResumeHook(int32_t) {}
void VXModule_base::OnDataEvent(uint32_t, int32_t, uint16_t) {}
void VXModule_base::OnHostRequest(int32_t, int32_t, void*) {}

void VXModule_base::RunProcess(int32_t start, int32_t count) {
    m_process.record.code(this, start, count);
}

// Splits the block so that an event takes effect exactly at its sample. With clock 1000, 64 frames
// and events at 1010 and 1064, it runs 10 samples, delivers the first event, then runs 54 from
// start + 10. The event at 1064 lies on the block's end and waits for the next block.
void VXModule_base::ProcessBlock(int32_t start, int32_t sampleFrames) {
    if constexpr (!vx::kSingleModule) {
        (void)start;
        (void)sampleFrames;
        return;
    } else {
        // Before opening there is no pin table and the chosen process function is not yet applied.
        if (!m_opened) return;
        if (sampleFrames <= 0) {
            ReportIfChecked("sampleFrames > 0");
            return;
        }
        uint32_t clock = m_sample_clock;
        const uint32_t end = clock + static_cast<uint32_t>(sampleFrames);
        // Clock values are compared as differences, so a block may cross the clock's wrap.
        uint32_t remaining = static_cast<uint32_t>(sampleFrames);
        while (VXEventQueue::Node* head = m_events.Head()) {
            uint32_t stamp = head->event.time_stamp;
            if (vx::ClockBefore(stamp, clock)) {
                ReportIfChecked("next_event->time_stamp >= current_sample_clock");
                stamp = clock;  // deliver an overdue event now rather than run past the block
                head->event.time_stamp = clock;
            }
            // Unsigned subtraction gives the distance even across the wrap: from clock 0xFFFFFFF0
            // to stamp 0x10 it is 32. The limit to remaining keeps a distant event from stretching
            // the run past the block.
            const uint32_t run = stamp - clock < remaining ? stamp - clock : remaining;
            if (run > 0) {
                RunProcess(start, static_cast<int32_t>(run));
                clock += run;
                // Stored before the event is handled, so SampleClock() inside a handler equals the
                // event's time stamp, as HandleEvent checks.
                m_sample_clock = clock;
                remaining -= run;
                if (remaining == 0) return;
                start += static_cast<int32_t>(run);
            }
            // Unlinked before handling, because a handler may insert events or call CallLater and
            // so change the head. The loop reads the head afresh, so an event added for the
            // current clock is still delivered in this block. The node itself stays valid until
            // Release.
            m_events.PopHead();
            if (head->event.event_type == EVENT_LOCAL_CALL && !head->own_call) {
                head->event.data_c = 0;  // only call records this queue made are ever run
            }
            HandleEvent(&head->event);
            m_events.Release(head);
        }
        // Reached when the queue has run empty; remaining is above zero here, since the loop
        // returns as soon as it hits zero.
        RunProcess(start, static_cast<int32_t>(remaining));
        m_sample_clock = end;
    }
}

// ---------------------------------------------------------------------------------------------
// Non-virtual operations

uint32_t VXModule_base::SampleClock() {
    // The single generation counts samples itself, advanced by ProcessBlock; the factory one makes
    // a host call each time, so a loop should keep the result in a local.
    if constexpr (vx::kSingleModule) {
        return m_sample_clock;
    } else {
        return static_cast<uint32_t>(CallHost(HOST_SAMPLE_CLOCK));
    }
}

// Never returns null, so callers can use the result without a test. A missing table or an index
// out of range gives the inert pin.
VXPin* VXModule_base::GetPin(int32_t index) {
    if (!m_pins.Exists()) {
        ReportIfChecked("m_pins != 0");
        return &m_inert_pin;
    }
    if (index < 0 || index >= m_pins.Count()) return &m_inert_pin;
    return &m_pins[index];
}

// With no callback the answer is 0, which callers then read as clock 0, no pins or not connected.
intptr_t VXModule_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
    if (m_host == nullptr) return 0;
    return m_host(Descriptor(), opcode, index, value, ptr, opt);
}

void VXModule_base::SetProcessFunction(const ProcessFunction& function) {
    // Before opening, the choice is only remembered; the last one made wins and DISPATCH_OPEN
    // applies it.
    if (!m_opened) {
        m_chosen_process = function;
        return;
    }
    if constexpr (vx::kSingleModule) {
        // Takes effect at the next RunProcess, so a change made in an event handler already
        // governs the rest of the current block.
        m_process = function;
    } else {
        // An unchanged function returns early and spares the host a notice. Otherwise the
        // descriptor is updated before the host is told, so the host finds the new entry when it
        // looks.
        if (function == m_process) return;
        m_process = function;
        WriteProcessEntry(m_descriptor, function.record.code);
        CallHost(HOST_PROCESS_CHANGED);
    }
}

// Copies the host's event into a node, so the host's own structure is not kept. A late event is
// moved up to the current clock and delivered at the start of the next run.
void VXModule_base::InsertEvent(const PinEvent* event) {
    if constexpr (vx::kSingleModule) {
        VXEventQueue::Node* node = m_events.NewNode();
        if (node == nullptr) return;  // out of memory: the event is dropped
        node->event = *event;
        // The link copied from the caller belongs to its list; the queue chains through Node::next
        // instead.
        node->event.next = nullptr;
        if (vx::ClockBefore(node->event.time_stamp, m_sample_clock)) {
            ReportIfChecked("p_event->time_stamp >= SampleClock()");
            node->event.time_stamp = m_sample_clock;
        }
        m_events.Insert(node);
    } else {
        (void)event;
    }
}

// Factory generation only; the single one posts nothing and returns 0. The event is a local, so
// its address is good only during the host call.
intptr_t VXModule_base::PostEvent(uint32_t time_stamp, int32_t event_type, int32_t data_a,
                                  int32_t data_b, intptr_t data_c) {
    if constexpr (vx::kFactory) {
        const uint32_t now = SampleClock();
        if (vx::ClockBefore(time_stamp, now)) {
            ReportIfChecked("p_time_stamp >= SampleClock()");
            time_stamp = now;
        }
        PinEvent event{time_stamp, event_type, data_a, data_b, data_c, nullptr};
        return CallHost(HOST_POST_EVENT, 0, 0, &event);
    } else {
        (void)time_stamp, (void)event_type, (void)data_a, (void)data_b, (void)data_c;
        return 0;
    }
}

void VXModule_base::CallLater(uint32_t time_stamp, const CallFunction& function) {
    if constexpr (vx::kSingleModule) {
        VXEventQueue::Node* node = m_events.NewNode();
        if (node == nullptr) return;
        if (vx::ClockBefore(time_stamp, m_sample_clock)) {
            ReportIfChecked("p_event->time_stamp >= SampleClock()");
            time_stamp = m_sample_clock;
        }
        // The record lives inside the node, and nodes do not move while queued, so the address put
        // in data_c stays good until Release. own_call marks it as made here; without it
        // ProcessBlock would clear data_c and the call would be skipped.
        node->call.object = this;
        node->call.function = function;
        node->own_call = true;
        node->event = PinEvent{
            time_stamp, EVENT_LOCAL_CALL, 0, 0, reinterpret_cast<intptr_t>(&node->call), nullptr};
        m_events.Insert(node);
    } else {
        // Only the code address travels through the host; HandleEvent supplies the object when the
        // event comes back.
        PostEvent(time_stamp, EVENT_POSTED_CALL, 0, 0, reinterpret_cast<intptr_t>(function.code));
    }
}

void VXModule_base::ReportIfChecked(const char* text) {
    if constexpr (vx::kSettings.checks) vx::ReportAssertion("VXModule_base", text);
    (void)text;
}

// ---------------------------------------------------------------------------------------------
// Pin table set-up

void VXModule_base::BuildPinTable() {
    PinInfo info;
    auto describe = [&](int32_t index) {
        // Clearing first means that fields a GetPinInfo override leaves alone read as zero or
        // null, not as values from the previous pin.
        std::memset(&info, 0, sizeof info);
        return GetPinInfo(index, &info);
    };

    if constexpr (vx::kSingleModule) {
        // The first pass only counts, since the table's size must be known before pins can be set.
        // GetPinInfo is therefore asked again for the same indexes and must give the same answers.
        // kMaxPins ends the count for an override that accepts every index.
        int32_t described = 0;
        while (described < vx::kMaxPins && describe(described)) ++described;
        int32_t n = described;
        // With 5 pins described and a host count of 8, both host rules give 8. With a host count
        // of 3, the larger-of rule keeps 5 while the host rule gives 3 and drops the last two
        // descriptions. Any other rule uses the described count alone.
        if constexpr (vx::kSettings.pin_count == vx::PinCountRule::kLargerOfHostAndDescribed) {
            const auto host_count = static_cast<int32_t>(CallHost(HOST_PIN_COUNT));
            if (host_count > n) n = host_count;
        } else if constexpr (vx::kSettings.pin_count == vx::PinCountRule::kHost) {
            n = static_cast<int32_t>(CallHost(HOST_PIN_COUNT));
        }
        // Allocate also succeeds for a count of zero or less, so that case needs its own test.
        if (!m_pins.Allocate(n) || n <= 0) return;
        const int32_t first = described < n ? described : n;
        for (int32_t i = 0; i < first; ++i) {
            describe(i);
            m_pins[i].Init(this, i, info.data_type, info.variable);
        }
        if (n > described) {
            // Extra pins share the last described pin's field; with no description at all
            // they get no field and store nothing.
            void* variable = nullptr;
            int32_t datatype = DT_WORD;
            if (described > 0) {
                describe(described - 1);
                variable = info.variable;
                datatype = info.data_type;
            }
            for (int32_t i = described; i < n; ++i) m_pins[i].Init(this, i, datatype, variable);
        }
    } else {
        const auto n = static_cast<int32_t>(CallHost(HOST_PIN_COUNT));
        if (n <= 0) {
            m_pins.Release();
            return;
        }
        if (!m_pins.Allocate(n)) return;
        // A pin described without a field gets storage of its own, for sample pins with the host's
        // buffer as the starting value. This has to follow Init, which resets the storage.
        auto init = [&](int32_t i, int32_t datatype, void* variable) {
            VXPin& pin = m_pins[i];
            pin.Init(this, i, datatype, variable);
            if (variable != nullptr) return;
            switch (datatype) {
                case DT_FSAMPLE:
                    pin.UseOwnStorage(CallHost(HOST_PIN_BUFFER, i));
                    break;
                case DT_LIST:
                case DT_BOOL:
                case DT_INT:
                case DT_WORD:
                    pin.UseOwnStorage(0);
                    break;
                default:
                    break;
            }
        };
        // i counts places in the table and k counts descriptions. Host-only descriptions advance k
        // alone: if the second of three is host-only, the third becomes pin 1.
        int32_t i = 0;
        int32_t k = 0;
        while (i < n && k < vx::kMaxPins && describe(k)) {
            if (!IsHostOnly(info)) {
                init(i, info.data_type, info.variable);
                ++i;
            }
            ++k;
        }
        if (i < n && k > 0) {
            // Described again because the call that ended the loop may have cleared info.
            describe(k - 1);
            if ((info.flags & PF_REPEAT_LAST) != 0 && !IsHostOnly(info)) {
                // With 3 usable descriptions and a host count of 6, pins 3, 4 and 5 repeat the
                // type of pin 2. Passing null gives them separate storage, so they do not
                // overwrite the field of the pin they repeat. Without the flag these places stay
                // as allocated.
                for (; i < n; ++i) init(i, info.data_type, nullptr);
            }
        }
    }
}
