#pragma once
// Runs the built xlstool as a user would, and collects what it says.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tooltest {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// `environment`, when given, is the tool's whole environment.
inline ToolRun runTool(const QStringList& args, const QByteArray& input = QByteArray(),
                       const QProcessEnvironment& environment = QProcessEnvironment())
{
    QProcess p;
    if (!environment.isEmpty())
        p.setProcessEnvironment(environment);
    p.start(QStringLiteral(XLSTOOL_PATH), args);
    ToolRun r;
    if (!p.waitForStarted(30000))
        return r;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace tooltest
