/* The counters behind the replaced C library entry points (AudioThreadHooks.c). C, because
 * the replacements must match the C library's own declarations exactly. */
#ifndef VX_AUDIO_THREAD_HOOKS_H
#define VX_AUDIO_THREAD_HOOKS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct vx_audio_thread_counters {
    int counting; /* nonzero while the hooks count */
    uint64_t allocations, bytes, frees, locks, waits, sleeps, io;
};

/* The validator is single-threaded while it counts: plain globals keep the hooks free of
 * thread-local set-up. */
extern struct vx_audio_thread_counters vx_audio_thread;

/* Bytes of heap the whole program holds now (every thread), as the hooks saw it allocated
 * and freed; 0 where the hooks are not in place (sanitizer builds). */
extern size_t vx_heap_live;

/* Looks up every forwarded entry point now, so that no lookup (which may allocate) happens
 * while counting. */
void vx_audio_thread_hooks_resolve(void);

#ifdef __cplusplus
}
#endif

#endif
