// Helper process of the kill test: rewrites a workbook back and forth until it is killed.
// Usage: workbook_rewrite_child <file> <sheet> <code A> <code B>
#include "workbook/CodeRewrite.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s file sheet codeA codeB\n", argv[0]);
        return 2;
    }
    const std::string a = argv[3], b = argv[4];
    std::printf("started\n");
    std::fflush(stdout);
    try {
        for (;;) {
            workbook::rewriteCodes(argv[1], argv[2], {{a, b}});
            workbook::rewriteCodes(argv[1], argv[2], {{b, a}});
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
