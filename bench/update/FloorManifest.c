/*
 * Decodes a manifest held in memory into heap-allocated entries, reading little-endian integers
 * byte by byte so that alignment and host byte order do not matter. The parser copies what it
 * keeps, so a caller may free the input as soon as parsing returns. After a successful parse, the
 * release function frees the paths before the array that holds them.
 */
#include "FloorManifest.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned readU16(const unsigned char* at) {
    return (unsigned)at[0] | ((unsigned)at[1] << 8);
}

/* Going through int restores the sign: FF FF FF FF gives -1, not 4294967295, where long has 64
   bits. */
static long readI32(const unsigned char* at) {
    const unsigned long bits = (unsigned long)at[0] | ((unsigned long)at[1] << 8) |
                               ((unsigned long)at[2] << 16) | ((unsigned long)at[3] << 24);
    return (long)(int)(unsigned)bits;
}

int parseFloorManifest(const unsigned char* bytes, size_t length, struct FloorManifest* out) {
    enum { fixedBytes = 28 }; /* sizes, reserved word and the eight time fields */
    if (length < 4)
        return -1;
    /* The count is a signed 16-bit value after two skipped bytes, so 00 80 reads as -32768 and is
       refused along with zero. */
    const int count = (int)(short)readU16(bytes + 2);
    if (count < 1)
        return -1;
    out->entries = calloc((size_t)count, sizeof *out->entries);
    out->count = 0;
    if (out->entries == NULL)
        return -1;
    size_t at = 4;
    for (int i = 0; i < count; ++i) {
        /* Since at stays within length, the subtraction cannot wrap. */
        if (length - at < 2)
            return -1;
        const size_t nameLength = readU16(bytes + at);
        at += 2;
        /* Covers the name and its fixed fields in one test: a 9-byte name needs 37 more bytes. */
        if (length - at < nameLength + fixedBytes)
            return -1;
        struct FloorEntry* entry = &out->entries[i];
        entry->path = malloc(nameLength + 1);
        if (entry->path == NULL)
            return -1;
        /* Raised once the path exists, so count covers just the entries whose path was allocated. */
        ++out->count;
        for (size_t c = 0; c < nameLength; ++c)
            entry->path[c] = bytes[at + c] == '\\' ? '/' : (char)bytes[at + c];
        entry->path[nameLength] = '\0';
        at += nameLength;
        entry->size = readI32(bytes + at);
        entry->compressedSize = readI32(bytes + at + 4);
        at += fixedBytes;
    }
    return 0;
}

unsigned char* readWholeFile(const char* path, size_t* length) {
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (file < 0 || fstat(file, &info) != 0) {
        if (file >= 0)
            close(file);
        return NULL;
    }
    /* The extra byte keeps the request above zero, so an empty file gives a buffer and length 0,
       not a NULL that would look like failure. */
    unsigned char* bytes = malloc((size_t)info.st_size + 1);
    const ssize_t got = bytes != NULL ? read(file, bytes, (size_t)info.st_size) : -1;
    close(file);
    /* Catches a failed allocation, a read error and a short read alike. */
    if (got != info.st_size) {
        free(bytes);
        return NULL;
    }
    *length = (size_t)got;
    return bytes;
}

void freeFloorManifest(struct FloorManifest* manifest) {
    for (int i = 0; i < manifest->count; ++i)
        free(manifest->entries[i].path);
    free(manifest->entries);
    manifest->entries = NULL;
    manifest->count = 0;
}
