/* The floor under a fresh install, as one plain process: for every entry of the manifest, one
   read() of its container from the published folder, one uncompress(), one write() of the file
   into the target folder; one syncfs() at the end. Buffers are sized once for the largest entry.
   Usage: install_floor PUBLISHED_FOLDER TARGET_FOLDER (the manifest is PUBLISHED_FOLDER/MASTER1.DAT) */

#define _GNU_SOURCE /* syncfs */

#include "FloorManifest.h"

#include <zlib.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char* what, const char* path) {
    fprintf(stderr, "install_floor: %s %s: %s\n", what, path, strerror(errno));
    return 1;
}

/* Creates the folders above the file at path, which lies inside an existing root. */
static void makeParents(char* path, size_t rootLength) {
    for (char* at = path + rootLength + 1; (at = strchr(at, '/')) != NULL; ++at) {
        *at = '\0';
        mkdir(path, 0755);
        *at = '/';
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: install_floor PUBLISHED_FOLDER TARGET_FOLDER\n");
        return 2;
    }
    const char* published = argv[1];
    const char* target = argv[2];
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/MASTER1.DAT", published);
    size_t length = 0;
    unsigned char* bytes = readWholeFile(path, &length);
    struct FloorManifest manifest;
    if (bytes == NULL || parseFloorManifest(bytes, length, &manifest) != 0)
        return fail("cannot read the manifest", path);
    free(bytes);

    long mostPacked = 0;
    long mostSize = 0;
    for (int i = 0; i < manifest.count; ++i) {
        mostPacked =
            manifest.entries[i].compressedSize > mostPacked ? manifest.entries[i].compressedSize : mostPacked;
        mostSize = manifest.entries[i].size > mostSize ? manifest.entries[i].size : mostSize;
    }
    unsigned char* container = malloc((size_t)mostPacked);
    unsigned char* output = malloc((size_t)mostSize);
    if (container == NULL || output == NULL)
        return fail("out of memory for", published);

    const size_t targetLength = strlen(target);
    for (int i = 0; i < manifest.count; ++i) {
        const struct FloorEntry* entry = &manifest.entries[i];
        snprintf(path, sizeof path, "%s/%s.zlib", published, entry->path);
        const int in = open(path, O_RDONLY | O_CLOEXEC);
        if (in < 0 || read(in, container, (size_t)entry->compressedSize) != entry->compressedSize)
            return fail("cannot read", path);
        close(in);
        uLongf inflated = (uLongf)entry->size;
        if (entry->compressedSize < 4 ||
            uncompress(output, &inflated, container + 4, (uLong)(entry->compressedSize - 4)) != Z_OK ||
            inflated != (uLongf)entry->size) {
            errno = EINVAL;
            return fail("cannot inflate", path);
        }
        snprintf(path, sizeof path, "%s/%s", target, entry->path);
        int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 && errno == ENOENT) {
            makeParents(path, targetLength);
            out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        if (out < 0 || write(out, output, inflated) != (ssize_t)inflated)
            return fail("cannot write", path);
        close(out);
    }
    const int root = open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0 || syncfs(root) != 0)
        return fail("cannot flush", target);
    close(root);
    free(container);
    free(output);
    freeFloorManifest(&manifest);
    return 0;
}
