// Replays fuzzing inputs (files, or folders of files) through the fuzz
// target: the test suite runs the committed corpus with it under gcc.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// Declared here and defined by whichever fuzz target is linked in, so the corpus runs through the
// same entry point as libFuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace
{

// Hands the whole file to the target in one call and answers 1. A file that won't open is reported
// and answers 0, so it isn't counted and the run goes on. An abort in the target ends the process.
int replay_file(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return 0;
    }
    std::vector<uint8_t> bytes;
    int c;
    while ((c = fgetc(f)) != EOF) {
        bytes.push_back((uint8_t)c);
    }
    fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        // A path that does not exist stops the run at once with 1.
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "no such input: %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            count += replay_file(argv[i]);
            continue;
        }
        DIR *dir = opendir(argv[i]);
        while (dir) {
            struct dirent *e = readdir(dir);
            if (!e) {
                break;
            }
            // Skips every name that starts with '.', which covers "." and "..".
            if (e->d_name[0] != '.') {
                count += replay_file(std::string(argv[i]) + "/" + e->d_name);
            }
        }
        if (dir) {
            closedir(dir);
        }
    }
    printf("replayed %d inputs\n", count);
    // Exits 1 when nothing was replayed, such as for an empty folder.
    return count > 0 ? 0 : 1;
}
