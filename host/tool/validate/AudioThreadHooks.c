/* The vxhost executable's replacements for the C library calls a module must not make on the
 * audio thread. The dynamic linker resolves a module's calls to the executable's definitions
 * first (they are exported through the executable's dynamic list, hooks.list), and each
 * forwards to the C library's own entry point: the heap and the locks stay the C library's.
 * Allocation goes straight to the __libc_ functions, the rest through dlsym(RTLD_NEXT). */
#define _GNU_SOURCE
#include "AudioThreadHooks.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

/* The counters change only while `counting` is set, but vx_heap_live follows every block
   regardless, since a block may be allocated and freed on different sides of a counted stretch. */
struct vx_audio_thread_counters vx_audio_thread;
size_t vx_heap_live;

/* Default visibility lets loaded modules bind to these definitions, and `used` keeps the compiler
   from dropping functions nothing here calls. */
#define EXPORTED __attribute__((visibility("default"), used))

#if !defined(__SANITIZE_ADDRESS__)

/* Declared by hand because no public header offers them. Calling them directly avoids dlsym in the
   allocator, where a lookup that allocates would come straight back in. */
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

/* Adds the size asked for, whereas vx_heap_live adds the usable size, so the two figures are not
   comparable. */
static inline void note_allocation(size_t bytes) {
    if (vx_audio_thread.counting) {
        ++vx_audio_thread.allocations;
        vx_audio_thread.bytes += bytes;
    }
}

/* What the program holds, block by block as the allocator sized it: unlike the allocator's
 * own figures, it does not count freed blocks the allocator keeps in its caches. */
static inline void* note_held(void* pointer) {
    /* The usable size can be read again from the block when it is freed, so the same amount is
       taken off as was added. A request for 100 bytes may count as 104 in both places. */
    if (pointer != NULL)
        __atomic_add_fetch(&vx_heap_live, malloc_usable_size(pointer), __ATOMIC_RELAXED);
    return pointer;
}

/* Must run before the block is really freed, because the size is read from the block itself. */
static inline void note_released(void* pointer) {
    if (pointer != NULL)
        __atomic_sub_fetch(&vx_heap_live, malloc_usable_size(pointer), __ATOMIC_RELAXED);
}

EXPORTED void* malloc(size_t size) {
    note_allocation(size);
    return note_held(__libc_malloc(size));
}

EXPORTED void* calloc(size_t count, size_t size) {
    note_allocation(count * size);
    return note_held(__libc_calloc(count, size));
}

EXPORTED void* realloc(void* pointer, size_t size) {
    note_allocation(size);
    /* Read up front, since the old block may be gone once realloc returns. */
    const size_t before = pointer != NULL ? malloc_usable_size(pointer) : 0;
    void* moved = __libc_realloc(pointer, size);
    /* A failed realloc leaves the old block alive, so the total stays as it was. With size 0 the C
       library frees the block and returns null, so its size is taken off. Growing a block from 24
       to 104 usable bytes subtracts 24 and adds 104. */
    if (moved != NULL || size == 0) {
        __atomic_sub_fetch(&vx_heap_live, before, __ATOMIC_RELAXED);
        note_held(moved);
    }
    return moved;
}

EXPORTED void free(void* pointer) {
    /* Freeing null does nothing, so it is not counted. */
    if (vx_audio_thread.counting && pointer != NULL) ++vx_audio_thread.frees;
    note_released(pointer);
    __libc_free(pointer);
}

EXPORTED void* memalign(size_t alignment, size_t size) {
    note_allocation(size);
    return note_held(__libc_memalign(alignment, size));
}

EXPORTED void* aligned_alloc(size_t alignment, size_t size) {
    note_allocation(size);
    return note_held(__libc_memalign(alignment, size));
}

EXPORTED int posix_memalign(void** result, size_t alignment, size_t size) {
    /* The alignment has to be a multiple of the pointer size and a power of two. With 8-byte
       pointers, 24 passes the first test but fails the second, as 24 & 23 is 16. */
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    note_allocation(size);
    void* pointer = note_held(__libc_memalign(alignment, size));
    /* Errors are returned as codes, and `*result` is left untouched. */
    if (pointer == NULL) return ENOMEM;
    *result = pointer;
    return 0;
}

/* Each forwarded entry point: the C library's function, looked up once. */
#define FORWARD(name) static __typeof__(&name) real_##name
/* Each line declares a static pointer with the exact type of the function it names; it starts as
   null, which RESOLVE takes to mean not looked up yet. */
FORWARD(pthread_mutex_lock);
FORWARD(pthread_mutex_timedlock);
FORWARD(pthread_rwlock_rdlock);
FORWARD(pthread_rwlock_wrlock);
FORWARD(sem_wait);
FORWARD(sem_timedwait);
FORWARD(pthread_cond_wait);
FORWARD(pthread_cond_timedwait);
FORWARD(pthread_join);
FORWARD(nanosleep);
FORWARD(clock_nanosleep);
FORWARD(usleep);
FORWARD(sleep);
FORWARD(sched_yield);
FORWARD(read);
FORWARD(write);
FORWARD(open);
FORWARD(poll);
FORWARD(select);

/* RTLD_NEXT searches the libraries after the executable, so it finds the C library's function and
   not the wrapper here, which would call itself without end. */
#define RESOLVE(name)                                                                      \
    do {                                                                                   \
        if (real_##name == NULL) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name); \
    } while (0)

/* Filling the pointers ahead of time keeps dlsym out of the counted stretch. The wrappers still
   resolve for themselves, because they can be called before this has run. */
void vx_audio_thread_hooks_resolve(void) {
    RESOLVE(pthread_mutex_lock);
    RESOLVE(pthread_mutex_timedlock);
    RESOLVE(pthread_rwlock_rdlock);
    RESOLVE(pthread_rwlock_wrlock);
    RESOLVE(sem_wait);
    RESOLVE(sem_timedwait);
    RESOLVE(pthread_cond_wait);
    RESOLVE(pthread_cond_timedwait);
    RESOLVE(pthread_join);
    RESOLVE(nanosleep);
    RESOLVE(clock_nanosleep);
    RESOLVE(usleep);
    RESOLVE(sleep);
    RESOLVE(sched_yield);
    RESOLVE(read);
    RESOLVE(write);
    RESOLVE(open);
    RESOLVE(poll);
    RESOLVE(select);
}

/* The loop that runs once makes the macro a single statement, so it can be followed by a semicolon
   anywhere. */
#define COUNT(kind)                                           \
    do {                                                      \
        if (vx_audio_thread.counting) ++vx_audio_thread.kind; \
    } while (0)

/* The wrappers from here on share one pattern: count, make sure the pointer is set, forward.
   Counting comes before the call, so a lock that is free at once counts like one that has to wait. */
EXPORTED int pthread_mutex_lock(pthread_mutex_t* mutex) {
    COUNT(locks);
    RESOLVE(pthread_mutex_lock);
    return real_pthread_mutex_lock(mutex);
}

EXPORTED int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* until) {
    COUNT(locks);
    RESOLVE(pthread_mutex_timedlock);
    return real_pthread_mutex_timedlock(mutex, until);
}

EXPORTED int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    COUNT(locks);
    RESOLVE(pthread_rwlock_rdlock);
    return real_pthread_rwlock_rdlock(lock);
}

EXPORTED int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    COUNT(locks);
    RESOLVE(pthread_rwlock_wrlock);
    return real_pthread_rwlock_wrlock(lock);
}

/* Semaphore waits share the lock counter, so a report does not tell them apart from mutexes. */
EXPORTED int sem_wait(sem_t* semaphore) {
    COUNT(locks);
    RESOLVE(sem_wait);
    return real_sem_wait(semaphore);
}

EXPORTED int sem_timedwait(sem_t* semaphore, const struct timespec* until) {
    COUNT(locks);
    RESOLVE(sem_timedwait);
    return real_sem_timedwait(semaphore, until);
}

EXPORTED int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    COUNT(waits);
    RESOLVE(pthread_cond_wait);
    return real_pthread_cond_wait(condition, mutex);
}

EXPORTED int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex,
                                    const struct timespec* until) {
    COUNT(waits);
    RESOLVE(pthread_cond_timedwait);
    return real_pthread_cond_timedwait(condition, mutex, until);
}

/* A join blocks until another thread ends, so it is counted with the condition waits. */
EXPORTED int pthread_join(pthread_t thread, void** result) {
    COUNT(waits);
    RESOLVE(pthread_join);
    return real_pthread_join(thread, result);
}

EXPORTED int nanosleep(const struct timespec* duration, struct timespec* remaining) {
    COUNT(sleeps);
    RESOLVE(nanosleep);
    return real_nanosleep(duration, remaining);
}

EXPORTED int clock_nanosleep(clockid_t clock, int flags, const struct timespec* duration,
                             struct timespec* remaining) {
    COUNT(sleeps);
    RESOLVE(clock_nanosleep);
    return real_clock_nanosleep(clock, flags, duration, remaining);
}

EXPORTED int usleep(useconds_t microseconds) {
    COUNT(sleeps);
    RESOLVE(usleep);
    return real_usleep(microseconds);
}

EXPORTED unsigned int sleep(unsigned int seconds) {
    COUNT(sleeps);
    RESOLVE(sleep);
    return real_sleep(seconds);
}

/* Yielding gives up the processor without a set duration, and is counted as a sleep. */
EXPORTED int sched_yield(void) {
    COUNT(sleeps);
    RESOLVE(sched_yield);
    return real_sched_yield();
}

/* Counted for any descriptor, even when the data is ready and the call would return at once. */
EXPORTED ssize_t read(int fd, void* data, size_t size) {
    COUNT(io);
    RESOLVE(read);
    return real_read(fd, data, size);
}

EXPORTED ssize_t write(int fd, const void* data, size_t size) {
    COUNT(io);
    RESOLVE(write);
    return real_write(fd, data, size);
}

EXPORTED int open(const char* path, int flags, ...) {
    COUNT(io);
    RESOLVE(open);
    /* `open` takes its third argument only when it may create a file, so it is fetched only on
       these flags. Otherwise 0 is forwarded, which the C library ignores when nothing is created. */
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = (mode_t)va_arg(arguments, int);
        va_end(arguments);
    }
    return real_open(path, flags, mode);
}

/* A timeout of 0, which merely looks and returns, counts as well. */
EXPORTED int poll(struct pollfd* fds, nfds_t count, int timeout) {
    COUNT(io);
    RESOLVE(poll);
    return real_poll(fds, count, timeout);
}

EXPORTED int select(int count, fd_set* readers, fd_set* writers, fd_set* errors,
                    struct timeval* timeout) {
    COUNT(io);
    RESOLVE(select);
    return real_select(count, readers, writers, errors, timeout);
}

#else

/* Callers still need the symbol under AddressSanitizer. Without the wrappers nothing is counted,
   and the totals stay zero. */
void vx_audio_thread_hooks_resolve(void) {}

#endif
