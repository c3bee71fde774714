// xlstool: the workbook engine on the command line (see XlsTool.cpp for the commands).
#include "XlsTool.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>

static std::string utf8Of(const wchar_t* wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// The arguments in UTF-8, as the engine takes file names, whatever the system's code page.
static std::vector<std::string> utf8Arguments()
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i)
        args.push_back(utf8Of(wide[i]));
    LocalFree(wide);
    return args;
}
#endif

// XLSTOOL_PASSWORD in UTF-8 (on Windows read wide: the ANSI code page may not hold it).
static xlstool::Environment environment()
{
    xlstool::Environment env;
#ifdef _WIN32
    if (const wchar_t* value = _wgetenv(L"XLSTOOL_PASSWORD"))
        env.password = utf8Of(value);
#else
    if (const char* value = std::getenv(xlstool::PasswordVariable))
        env.password = value;
#endif
    return env;
}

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
    int status = xlstool::run(args, std::cin, std::cout, std::cerr, environment());
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "xlstool: writing the output failed\n";
        return xlstool::ExitFailed;
    }
    return status;
}
