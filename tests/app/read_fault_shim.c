/* Preloaded into a test: reads of one file fail with EIO from a given byte on, as a failing
 * disk or a share that went away answers in the middle of a file. The file and the byte come
 * from VELDRA_READ_FAULT="<path>:<offset>" when the file is opened; without it nothing changes.
 * Only the stdio reads the journal reader makes are caught. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE *watched;
static long failAt = -1;

static void *next(const char *name) { return dlsym(RTLD_NEXT, name); }

static FILE *watch(FILE *f, const char *path) {
    const char *fault = getenv("VELDRA_READ_FAULT");
    const char *colon = fault ? strrchr(fault, ':') : NULL;
    if (f && colon && strlen(path) == (size_t)(colon - fault) &&
        strncmp(fault, path, (size_t)(colon - fault)) == 0) {
        watched = f;
        failAt = atol(colon + 1);
    }
    return f;
}

FILE *fopen(const char *path, const char *mode) {
    FILE *(*real)(const char *, const char *) = next("fopen");
    return watch(real(path, mode), path);
}

FILE *fopen64(const char *path, const char *mode) {
    FILE *(*real)(const char *, const char *) = next("fopen64");
    return watch(real(path, mode), path);
}

size_t fread(void *buf, size_t size, size_t n, FILE *f) {
    size_t (*real)(void *, size_t, size_t, FILE *) = next("fread");
    if (f != watched || size == 0)
        return real(buf, size, n, f);
    const long at = ftell(f);
    if (at >= 0 && (unsigned long)at + size * n <= (unsigned long)failAt)
        return real(buf, size, n, f);
    /* The bytes before the bad spot come, then the error. */
    const size_t allowed = at >= 0 && at < failAt ? (size_t)(failAt - at) / size : 0;
    const size_t got = allowed ? real(buf, size, allowed, f) : 0;
    errno = EIO;
    return got;
}

int fclose(FILE *f) {
    int (*real)(FILE *) = next("fclose");
    if (f == watched)
        watched = NULL;
    return real(f);
}
