/*
 * An allocator for LD_PRELOAD that puts every block of one size at a chosen
 * place in a page, to measure what a buffer's place costs a reader
 * (bench/placement.sh). With CSV_PLACE_SIZE=N and CSV_PLACE_AT=K, malloc(N)
 * returns a block that begins K bytes past a page's start; other sizes go to
 * the C library's malloc. At exit it says on stderr how many blocks it
 * placed, so that a size the library no longer asks for shows.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { kPage = 4096, kMostPlaced = 64 };

static void *(*real_malloc)(size_t);
static void (*real_free)(void *);
static struct {
    void *given;
    void *block;
} placed[kMostPlaced];
static int placed_count;
static int placed_total;

static void find_real(void) {
    if (real_malloc == NULL) {
        real_malloc = (void *(*)(size_t))dlsym(RTLD_NEXT, "malloc");
        real_free = (void (*)(void *))dlsym(RTLD_NEXT, "free");
    }
}

void *malloc(size_t n) {
    find_real();
    const char *size = getenv("CSV_PLACE_SIZE");
    const char *at = getenv("CSV_PLACE_AT");
    if (size == NULL || at == NULL || n != (size_t)strtoul(size, NULL, 10) ||
        placed_count == kMostPlaced)
        return real_malloc(n);
    char *block = real_malloc(n + 2 * kPage);
    if (block == NULL)
        return NULL;
    char *given = (char *)(((uintptr_t)block + kPage - 1) & ~(uintptr_t)(kPage - 1)) +
                  strtoul(at, NULL, 10) % kPage;
    placed[placed_count].given = given;
    placed[placed_count].block = block;
    placed_count++;
    placed_total++;
    return given;
}

void free(void *p) {
    find_real();
    for (int i = 0; i < placed_count; ++i) {
        if (placed[i].given == p) {
            p = placed[i].block;
            placed[i] = placed[--placed_count];
            break;
        }
    }
    real_free(p);
}

__attribute__((destructor)) static void report(void) {
    char line[64];
    int n = snprintf(line, sizeof line, "place_buffer: placed %d blocks\n", placed_total);
    if (write(2, line, (size_t)n) < 0)
        return;
}
