/*
 * Drives gnumeric's ssconvert as a separate program and turns what it writes into an SsWorkbook. A
 * read converts the same file twice: to Gnumeric XML, which gives sheets, cell addresses, types,
 * formats and formulas, and then to one CSV per sheet, which gives formula results. The CSV
 * carries no addresses, so the read works out which sheet cell its first field stands for before
 * it merges the two. A write is a single conversion from CSV to a workbook. Errors travel as text,
 * and an empty string means success.
 */
#include "Ssconvert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <climits>
#ifdef _WIN32
#include <QElapsedTimer>
#include <QThread>

#include <windows.h>
#endif

namespace testsupport {

namespace {

#ifdef _WIN32
// The Windows tests run under wine, and gnumeric is the host's: wine starts a Unix program, but
// hands back no process to wait on. So a shell runs ssconvert on the files' Unix names and leaves
// its exit status in a file, which is waited for.
QString unixPath(const QString& path)
{
    using UnixName = char*(CDECL*)(LPCWSTR);
    // Looked up once and kept. The export belongs to wine's kernel32, so on real Windows the
    // pointer is null and the result is an empty string, which runSsconvert reports as an error.
    static const auto toUnix = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return QString();
    const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    char* name = toUnix(reinterpret_cast<LPCWSTR>(native.utf16()));
    if (!name)
        return QString();
    const QString result = QString::fromUtf8(name);
    // The caller owns the returned name, which lives on the process heap. It is released after
    // fromUtf8 has copied it.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Makes one shell word of any text: inside single quotes only the quote itself is special, so each
// one closes the word, adds an escaped quote and opens it again. For example it's becomes
// 'it'\''s'.
QString shellQuoted(QString s)
{
    return QLatin1Char('\'') + s.replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
}

// Returns an empty string on success, else the message for the user of the call. The arguments
// come by value because the two file names are rewritten in place.
QString runSsconvert(QStringList args, int timeoutMs)
{
    // Holds the script, the log and the status file. It is removed when the function returns, so
    // log and status are read before that.
    QTemporaryDir dir;
    if (!dir.isValid())
        return QStringLiteral("no temporary folder for ssconvert");
    // The last two arguments are the input and output files.
    for (int i = qMax(0, static_cast<int>(args.size()) - 2); i < args.size(); ++i) {
        // Options such as -T go through untouched. The caller must therefore keep input and output
        // as the last two arguments.
        args[i] = unixPath(args[i]);
        if (args[i].isEmpty())
            return QStringLiteral("ssconvert needs wine (the host's gnumeric), and no Unix name was found");
    }
    const QString script = dir.filePath(QStringLiteral("run.sh"));
    const QString log = unixPath(dir.filePath(QStringLiteral("log")));
    const QString status = unixPath(dir.filePath(QStringLiteral("status")));
    QString text = QStringLiteral("export PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 LC_ALL=C.UTF-8\nssconvert");
    for (const QString& a : args)
        text += QLatin1Char(' ') + shellQuoted(a);
    // The status is written under another name and then moved into place, because the loop below
    // tests only that the file exists: it must not see it before the number is in it. Both places
    // are filled by one arg() call, so a percent sign in the first path is not taken for the
    // second place.
    text += QStringLiteral(" >%1 2>&1\necho $? >%2.part && mv %2.part %2\n").arg(shellQuoted(log), shellQuoted(status));
    QFile f(script);
    // The flush brings write errors to light here, before a shell runs half a script.
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.flush())
        return QStringLiteral("cannot write ") + script;
    f.close();
    // Drive Z: is wine's usual name for the Unix root. CreateProcessW may write into its command
    // line, so it gets the string's own buffer and not a literal.
    std::wstring command = L"Z:\\bin\\sh \"" + unixPath(script).toStdWString() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return QStringLiteral("ssconvert could not be started (error %1)").arg(GetLastError());
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const QString statusFile = dir.filePath(QStringLiteral("status"));
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(statusFile)) {
        if (waited.elapsed() > timeoutMs)
            return QStringLiteral("ssconvert did not finish within %1 ms").arg(timeoutMs);
        QThread::msleep(20);
    }
    QFile st(statusFile);
    QFile lg(dir.filePath(QStringLiteral("log")));
    // A status file that cannot be opened counts as -1, so it is reported as a failure. A shell
    // that finds no ssconvert exits with 127, which also ends up here and not as a start error.
    const int code = st.open(QIODevice::ReadOnly) ? st.readAll().trimmed().toInt() : -1;
    const QString output = lg.open(QIODevice::ReadOnly) ? QString::fromUtf8(lg.readAll()) : QString();
    if (code != 0)
        return QStringLiteral("ssconvert failed (exit %1): %2").arg(code).arg(output.trimmed());
    return QString();
}
#else
// The same contract as the Windows variant, with a process that can be waited for directly: empty
// on success, else the message.
QString runSsconvert(const QStringList& args, int timeoutMs)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // LC_ALL overrides LANG and the other LC_ settings, so the tester's own locale does not change
    // how text and numbers are written.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ssconvert"), args);
    if (!p.waitForStarted(30000))
        return QStringLiteral("ssconvert could not be started: ") + p.errorString();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // After the kill, waits until the process is really gone, so that p is not destroyed while
        // it still runs.
        p.waitForFinished(10000);
        return QStringLiteral("ssconvert did not finish within %1 ms").arg(timeoutMs);
    }
    const QString output = QString::fromUtf8(p.readAll());
    // The exit code means nothing after a crash, so the exit status is tested as well.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("ssconvert failed (exit %1): %2").arg(p.exitCode()).arg(output.trimmed());
    return QString();
}
#endif

// RFC 4180 records: quoted fields may hold commas, quotes ("") and line breaks.
QVector<QStringList> parseCsv(const QString& text)
{
    // One pass with a single state, inside or outside quotes. The line a,"x,""y""" gives two
    // fields: a and x,"y".
    QVector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    // True when characters have come since the last line end. Text ending in a line break thus
    // gets no extra row, while a last line without one is kept: "a\n" gives one row, "a\nb" two.
    bool any = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        any = true;
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\n')) {
            // A blank line still makes a row, holding one empty field. Row indexes are later
            // turned into sheet rows, so dropping it would shift everything below.
            row << field;
            rows << row;
            row.clear();
            field.clear();
            any = false;
        } else if (c != QLatin1Char('\r')) {
            // A carriage return outside quotes is dropped, so CRLF ends a record just as LF does.
            field += c;
        }
    }
    if (any) {
        row << field;
        rows << row;
    }
    return rows;
}

// A parsed sheet with a flag for its type. Sheets of other types stay in the list until the merge,
// because a sheet's position is also the number of its CSV file.
struct XmlSheet {
    SsSheet sheet;
    bool worksheet = true;
};

// Collects the sheets in document order. On failure it sets error and may still return the sheets
// read so far, so the caller must look at error first; date1904 is left alone when the file has no
// date convention.
QVector<XmlSheet> parseXml(const QString& path, bool& date1904, QString& error)
{
    QVector<XmlSheet> sheets;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot open %1").arg(path);
        return sheets;
    }
    QXmlStreamReader xml(&f);
    // Formula texts by ExprID, shared by all sheets of the file.
    QMap<QString, QString> expressions;
    // Depth of the open Sheet element, or -1 outside one. With Sheet at depth 3, only a Name at
    // depth 4 is the sheet's own; deeper ones belong to something else.
    int depthInSheet = -1;
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const auto name = xml.name();
            if (name == QLatin1String("Sheet")) {
                XmlSheet s;
                const QString type = xml.attributes().value(QStringLiteral("gnm:Type")).toString();
                const QString type2 = xml.attributes().value(QStringLiteral("Type")).toString();
                // Attributes are looked up by their written name, prefix included, so both
                // spellings are tried. A missing type counts as a worksheet.
                s.worksheet = (type.isEmpty() || type == QLatin1String("worksheet"))
                    && (type2.isEmpty() || type2 == QLatin1String("worksheet"));
                const auto attrs = xml.attributes();
                s.sheet.looksLikeChart = attrs.value(QStringLiteral("HideGrid")) == QLatin1String("1")
                    && attrs.value(QStringLiteral("HideColHeader")) == QLatin1String("1")
                    && attrs.value(QStringLiteral("HideRowHeader")) == QLatin1String("1");
                sheets << s;
                depthInSheet = depth;
            } else if (name == QLatin1String("DateConvention")) {
                date1904 = xml.readElementText().contains(QLatin1String("1904"));
                // readElementText has consumed the end tag, so the EndElement branch will not see
                // it and the depth is lowered here. The Name and Cell branches do the same.
                --depth;
            } else if (name == QLatin1String("Name") && depthInSheet >= 0 && depth == depthInSheet + 1) {
                sheets.last().sheet.name = xml.readElementText();
                --depth;
            } else if (name == QLatin1String("Cell") && depthInSheet >= 0) {
                const auto a = xml.attributes();
                const int row = a.value(QStringLiteral("Row")).toInt();
                const int col = a.value(QStringLiteral("Col")).toInt();
                SsCell c;
                c.valueType = a.value(QStringLiteral("ValueType")).toInt();
                c.format = a.value(QStringLiteral("ValueFormat")).toString();
                const QString exprId = a.value(QStringLiteral("ExprID")).toString();
                c.value = xml.readElementText();
                --depth;
                // toInt gives 0 for a missing attribute, so a cell without ValueType is taken as a
                // formula.
                c.formula = c.valueType == 0;
                if (c.formula) {
                    // A shared formula's text is written at its first cell only.
                    if (!c.value.isEmpty() && !exprId.isEmpty())
                        expressions.insert(exprId, c.value);
                    // A later cell of a shared formula gets the text as written at the first cell,
                    // with its references not shifted. An unknown id gives an empty expression.
                    c.expression = c.value.isEmpty() ? expressions.value(exprId) : c.value;
                    c.value.clear();
                }
                sheets.last().sheet.cells.insert(qMakePair(row, col), c);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("Sheet"))
                depthInSheet = -1;
            --depth;
        }
    }
    if (xml.hasError())
        error = QStringLiteral("XML error in %1: %2").arg(path, xml.errorString());
    return sheets;
}

} // namespace

SsWorkbook ssconvertRead(const QString& path, int timeoutMs) { return ssconvertReadWith(path, QString(), timeoutMs); }

// Every early return leaves ok false and puts the reason in error; ok is set only once both
// conversions have been read.
SsWorkbook ssconvertReadWith(const QString& path, const QString& importer, int timeoutMs)
{
    // Goes in front of both conversions, so that XML and CSV come from the same importer.
    const QStringList import = importer.isEmpty() ? QStringList() : QStringList{QStringLiteral("-I"), importer};
    SsWorkbook out;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        out.error = QStringLiteral("no temporary folder");
        return out;
    }
    const QString xmlPath = dir.filePath(QStringLiteral("out.xml"));
    QString err
        = runSsconvert(import
                           + QStringList{QStringLiteral("-T"), QStringLiteral("Gnumeric_XmlIO:sax:0"), path, xmlPath},
                       timeoutMs);
    if (!err.isEmpty() || !QFileInfo::exists(xmlPath)) {
        out.error = err.isEmpty() ? QStringLiteral("ssconvert wrote nothing") : err;
        return out;
    }
    QVector<XmlSheet> xmlSheets = parseXml(xmlPath, out.date1904, out.error);
    if (!out.error.isEmpty())
        return out;

    // ssconvert replaces %n by the sheet's number, counted from 0, and so writes out_0.csv,
    // out_1.csv and so on.
    err = runSsconvert(import
                           + QStringList{QStringLiteral("-S"), QStringLiteral("-T"),
                                         QStringLiteral("Gnumeric_stf:stf_assistant"), QStringLiteral("-O"),
                                         QStringLiteral("separator=, format=raw charset=UTF-8 eol=unix"), path,
                                         dir.filePath(QStringLiteral("out_%n.csv"))},
                       timeoutMs);
    if (!err.isEmpty()) {
        out.error = err;
        return out;
    }
    for (int n = 0; n < xmlSheets.size(); ++n) {
        XmlSheet& xs = xmlSheets[n];
        if (!xs.worksheet)
            continue;
        // Cells outweigh the hidden grid and headers: a sheet with data is no chart sheet.
        if (!xs.sheet.cells.isEmpty())
            xs.sheet.looksLikeChart = false;
        // The CSV export starts at the first used row and column, which is not always the
        // first cell of the XML (a cell holding an empty string does not count): take the
        // origin under which the most plain values of the XML agree with the CSV.
        int minRow = INT_MAX, minCol = INT_MAX;
        for (auto it = xs.sheet.cells.cbegin(); it != xs.sheet.cells.cend(); ++it) {
            minRow = qMin(minRow, it.key().first);
            minCol = qMin(minCol, it.key().second);
        }
        QFile csv(dir.filePath(QStringLiteral("out_%1.csv").arg(n)));
        // INT_MAX means the XML has no cells. Such a sheet, like one whose CSV cannot be opened,
        // is passed on without CSV values.
        if (minRow != INT_MAX && csv.open(QIODevice::ReadOnly)) {
            const QVector<QStringList> rows = parseCsv(QString::fromUtf8(csv.readAll()));
            // Plain (non-formula) values decide; a sample of them is enough.
            QVector<QPair<QPair<int, int>, QString>> plain;
            QVector<QPair<int, int>> formulas;
            int plainMinRow = INT_MAX, plainMinCol = INT_MAX;
            for (auto it = xs.sheet.cells.cbegin(); it != xs.sheet.cells.cend(); ++it) {
                if (it.value().formula && formulas.size() < 200)
                    formulas << it.key();
                if (it.value().formula || it.value().value.isEmpty())
                    continue;
                plainMinRow = qMin(plainMinRow, it.key().first);
                plainMinCol = qMin(plainMinCol, it.key().second);
                // Only the sample is limited. The minima above must cover all plain cells, since
                // they yield a candidate origin.
                if (plain.size() < 200)
                    plain << qMakePair(it.key(), it.value().value);
            }
            // The first cell's address comes first: with no plain value to go by, it stays.
            QVector<int> rowCandidates{minRow, 0}, colCandidates{minCol, 0};
            // Tries origins from 20 before to 8 after the first cell and drops negative ones: with
            // minRow 3 the rows are 0 to 11. With the extra candidates that is at most 32 by 32
            // origins, each tested on up to 400 cells.
            for (int d = -20; d <= 8; ++d) {
                if (minRow + d >= 0)
                    rowCandidates << minRow + d;
                if (minCol + d >= 0)
                    colCandidates << minCol + d;
            }
            if (plainMinRow != INT_MAX) {
                // Reaches past the window: with an empty string in row 0 and the first value in
                // row 30, only this candidate is right.
                rowCandidates << plainMinRow;
                colCandidates << plainMinCol;
            }
            int originRow = minRow, originCol = minCol, bestScore = INT_MIN;
            for (int r0 : rowCandidates) {
                for (int c0 : colCandidates) {
                    int score = 0;
                    for (const auto& p : plain) {
                        const int r = p.first.first - r0, c = p.first.second - c0;
                        const bool hit
                            = r >= 0 && c >= 0 && r < rows.size() && c < rows[r].size() && rows[r][c] == p.second;
                        // A filled field proves less than an equal value, so a formula adds 1 and
                        // a plain value 2. Two matching values and one formula result score 5; an
                        // origin where one value matches, one misses and the formula field is
                        // filled scores 1.
                        score += hit ? 2 : -2;
                    }
                    // Formula results are not in the XML, but a formula usually has one.
                    for (const auto& f : formulas) {
                        const int r = f.first - r0, c = f.second - c0;
                        if (r >= 0 && c >= 0 && r < rows.size() && c < rows[r].size() && !rows[r][c].isEmpty())
                            ++score;
                    }
                    // Only a strictly better score replaces the origin, so on a tie the earlier
                    // candidate wins and repeated candidates do no harm.
                    if (score > bestScore) {
                        bestScore = score;
                        originRow = r0;
                        originCol = c0;
                    }
                }
            }
            for (auto it = xs.sheet.cells.begin(); it != xs.sheet.cells.end(); ++it) {
                // With origin (3, 1), the cell (4, 2) takes rows[1][1]. Cells before the origin or
                // beyond the CSV keep an empty csvValue.
                const int r = it.key().first - originRow, c = it.key().second - originCol;
                if (r >= 0 && c >= 0 && r < rows.size() && c < rows[r].size())
                    it.value().csvValue = rows[r][c];
            }
            // Members of an array formula have no cell of their own in the XML.
            for (int r = 0; r < rows.size(); ++r) {
                for (int c = 0; c < rows[r].size(); ++c) {
                    const auto key = qMakePair(originRow + r, originCol + c);
                    if (rows[r][c].isEmpty() || xs.sheet.cells.contains(key))
                        continue;
                    // Added with value type 0 and no expression, which is how a member of an array
                    // formula is told from a formula's own cell.
                    SsCell cell;
                    cell.formula = true;
                    cell.csvValue = rows[r][c];
                    xs.sheet.cells.insert(key, cell);
                }
            }
        }
        out.sheets << xs.sheet;
    }
    out.ok = true;
    return out;
}

QString ssconvertWrite(const QString& csvPath, const QString& outPath, int timeoutMs)
{
    QStringList args;
    if (outPath.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive))
        args << QStringLiteral("-T") << QStringLiteral("Gnumeric_Excel:excel_biff8");
    // Input and output come last, in this order, because the Windows runSsconvert translates just
    // the last two arguments.
    args << csvPath << outPath;
    return runSsconvert(args, timeoutMs);
}

} // namespace testsupport
