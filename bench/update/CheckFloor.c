/* The floor under a no-op re-check, as one plain process: fetch the manifest with libcurl, then a
   bare stat() and open() of every file it names in the folder.
   Usage: check_floor MANIFEST_URL FOLDER */

#include "FloorManifest.h"

#include <curl/curl.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Starts as NULL and 0, and realloc treats the NULL as a first allocation, so the first chunk
   needs no case of its own. */
struct Body {
    unsigned char* bytes;
    size_t length;
};

/* Libcurl may deliver the body in several chunks, and each call adds one at the end. Returning
   anything other than size * count makes the transfer fail, so returning 0 when memory runs out
   surfaces in main as a fetch error. */
static size_t append(char* data, size_t size, size_t count, void* userdata) {
    struct Body* body = userdata;
    unsigned char* grown = realloc(body->bytes, body->length + size * count);
    if (grown == NULL)
        return 0;
    memcpy(grown + body->length, data, size * count);
    body->bytes = grown;
    body->length += size * count;
    return size * count;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: check_floor MANIFEST_URL FOLDER\n");
        return 2;
    }
    struct Body body = {NULL, 0};
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    /* The "*" turns proxies off for every host, including one set in the environment. */
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    /* Makes an HTTP status of 400 or above fail the transfer, so an error page does not reach the
       parser as a manifest. */
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode fetched = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    struct FloorManifest manifest;
    if (fetched != CURLE_OK || parseFloorManifest(body.bytes, body.length, &manifest) != 0) {
        fprintf(stderr, "check_floor: cannot fetch the manifest %s: %s\n", argv[1],
                curl_easy_strerror(fetched));
        return 1;
    }
    /* The entries hold their own copies of the paths, so the raw bytes can go before the walk. */
    free(body.bytes);

    char path[PATH_MAX];
    for (int i = 0; i < manifest.count; ++i) {
        snprintf(path, sizeof path, "%s/%s", argv[2], manifest.entries[i].path);
        struct stat info;
        const int file = stat(path, &info) == 0 ? open(path, O_RDONLY | O_CLOEXEC) : -1;
        if (file < 0) {
            fprintf(stderr, "check_floor: cannot open %s: %s\n", path, strerror(errno));
            return 1;
        }
        close(file);
    }
    freeFloorManifest(&manifest);
    return 0;
}
