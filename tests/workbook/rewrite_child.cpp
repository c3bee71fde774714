// Helper process of the kill test: one rewrite of a workbook, with a backup, that reports every
// step of its progress on standard output ("step N") and, at step PAUSE, says "paused N" and
// waits to be killed. Returning from the rewrite is the last step. PAUSE -1 runs it through
// and ends with "done N", the number of steps.
// Usage: workbook_rewrite_child <file> <sheet> <pause> <backup> OLD=NEW...
#include "workbook/CodeRewrite.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

class Steps : public workbook::RewriteProgress {
public:
    explicit Steps(long pause)
        : m_pause(pause)
    {
    }
    void advanced(workbook::RewriteStage stage, double fraction) override
    {
        std::printf("step %ld %d %.3f\n", m_step, static_cast<int>(stage), fraction);
        step();
    }
    void step()
    {
        if (m_step == m_pause) {
            std::printf("paused %ld\n", m_step);
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
        std::fflush(stdout);
        ++m_step;
    }
    long count() const { return m_step; }

private:
    long m_pause;
    long m_step = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s file sheet pause backup OLD=NEW...\n", argv[0]);
        return 2;
    }
    workbook::RewriteRequest request;
    request.path = argv[1];
    request.sheet = argv[2];
    request.heading = "单位编码";
    request.backupPath = argv[4];
    for (int i = 5; i < argc; ++i) {
        const std::string pair = argv[i];
        const std::size_t eq = pair.find('=');
        request.replacements.push_back({pair.substr(0, eq), pair.substr(eq + 1)});
    }
    Steps steps(std::strtol(argv[3], nullptr, 10));
    try {
        workbook::rewriteWorkbook(request, &steps);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("returned\n");
    steps.step();
    std::printf("done %ld\n", steps.count());
    return 0;
}
