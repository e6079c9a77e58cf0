/* Loaded into a program with LD_PRELOAD: counts the heap allocations made
 * before the program's main runs (its static initialisers' and its
 * libraries') and writes "before main: N allocations" on standard error as
 * main begins. The C library's start calls main through here. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);

static int counting = 1;
static long count;

void* malloc(size_t n) {
  count += counting;
  return __libc_malloc(n);
}

void* calloc(size_t n, size_t size) {
  count += counting;
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n) {
  count += counting;
  return __libc_realloc(p, n);
}

typedef int (*Main)(int, char**, char**);
static Main real_main;

static int counted_main(int argc, char** argv, char** env) {
  counting = 0;
  char line[64];
  int n = snprintf(line, sizeof line, "before main: %ld allocations\n", count);
  if (n > 0 && write(2, line, (size_t)n) < 0) return 1;
  return real_main(argc, argv, env);
}

int __libc_start_main(Main main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end) {
  typedef int (*Start)(Main, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);
  Start start = (Start)dlsym(RTLD_NEXT, "__libc_start_main");
  real_main = main;
  return start(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}
