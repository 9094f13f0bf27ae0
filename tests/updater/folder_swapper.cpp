// Race helper for the folder-removal tests (Linux): keeps swapping folders
// for symbolic links to another folder while the updater removes the tree
// around them.
//   folder_swapper <link-target> <parking> <stop-file> <seconds> <folder>...
// Puts a link to <link-target> at <parking>/<n> (outside the tree) for the
// n-th folder, then exchanges each folder with its link again and again,
// each time in one step, so that a folder's name is the folder and the
// link by turns and is never missing. A folder whose exchange fails (the
// removal took it) drops out; the helper stops when none is left,
// <stop-file> exists or <seconds> have passed, puts the folders that are
// left back in their places and prints the number of exchanges.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 6) {
        fprintf(stderr, "usage: folder_swapper link-target parking stop-file seconds folder...\n");
        return 2;
    }
    const char* stop = argv[3];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(argv[4]));
    struct Pair {
        std::string folder, parking;
        bool swapped = false;  // the link is at the folder's name
        bool active = true;
    };
    std::vector<Pair> pairs;
    for (int i = 5; i < argc; ++i) {
        Pair pair;
        pair.folder = argv[i];
        pair.parking = std::string(argv[2]) + "/" + std::to_string(i - 5);
        if (symlink(argv[1], pair.parking.c_str()) != 0) {
            perror("symlink");
            return 2;
        }
        pairs.push_back(pair);
    }
    // Checked every so many rounds: the stop file's test costs as much as an exchange.
    constexpr long StopCheckStep = 16;
    long swaps = 0;
    struct stat s;
    for (long round = 0;; ++round) {
        if (round % StopCheckStep == 0 &&
            (stat(stop, &s) == 0 || std::chrono::steady_clock::now() > deadline)) {
            break;
        }
        bool any = false;
        for (auto& pair : pairs) {
            if (!pair.active) continue;
            if (renameat2(AT_FDCWD, pair.folder.c_str(), AT_FDCWD, pair.parking.c_str(), RENAME_EXCHANGE) != 0) {
                pair.active = false;
                continue;
            }
            pair.swapped = !pair.swapped;
            any = true;
            ++swaps;
        }
        if (!any) break;
    }
    for (auto& pair : pairs) {
        if (pair.active && pair.swapped) {
            renameat2(AT_FDCWD, pair.folder.c_str(), AT_FDCWD, pair.parking.c_str(), RENAME_EXCHANGE);
        }
    }
    printf("%ld\n", swaps);
    return 0;
}
