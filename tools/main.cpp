// xlstool: the workbook engine on the command line (see XlsTool.cpp for the commands).
#include "XlsTool.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = xlstool::run(args, std::cin, std::cout, std::cerr);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "xlstool: writing the output failed\n";
        return xlstool::ExitFailed;
    }
    return status;
}
