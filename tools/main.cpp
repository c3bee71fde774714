// xlstool: the workbook engine on the command line (see XlsTool.cpp for the commands).
#include "XlsTool.h"

#include <csignal>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>

// The arguments in UTF-8, as the engine takes file names, whatever the system's code page.
static std::vector<std::string> utf8Arguments()
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
        args.push_back(arg);
    }
    LocalFree(wide);
    return args;
}
#endif

int main(int argc, char** argv)
{
#ifdef SIGXFSZ
    // A write past the file-size limit then fails with EFBIG, reported as any failed write,
    // and the temporary files are removed, instead of the process dying on the signal.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    std::ios::sync_with_stdio(false);
#ifdef _WIN32
    (void)argc;
    (void)argv;
    const std::vector<std::string> args = utf8Arguments();
    // Bytes in and out as they are (CSV in UTF-8), the same as on Linux: no CR LF translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#else
    std::vector<std::string> args(argv + 1, argv + argc);
#endif
    int status = xlstool::run(args, std::cin, std::cout, std::cerr);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "xlstool: writing the output failed\n";
        return xlstool::ExitFailed;
    }
    return status;
}
