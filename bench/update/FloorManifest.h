#pragma once

/* What the floor programs need from a manifest: each entry's relative path (its '\' turned into
   '/'), its size and its container's size. Plain C sharing no code with the engine, so that a
   floor never gets slower when the engine does. */

#include <stddef.h>

struct FloorEntry {
    char* path;
    long size;
    long compressedSize;
};

struct FloorManifest {
    struct FloorEntry* entries;
    int count;
};

/* Reads the manifest's bytes into out; 0 on success, -1 on a short or malformed manifest. */
int parseFloorManifest(const unsigned char* bytes, size_t length, struct FloorManifest* out);

/* The whole of path in a fresh allocation, with its length; NULL when it cannot be read. */
unsigned char* readWholeFile(const char* path, size_t* length);

void freeFloorManifest(struct FloorManifest* manifest);
