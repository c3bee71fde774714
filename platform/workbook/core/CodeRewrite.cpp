// The code rewrite apart from any file format: the list checked, the locked file read, the
// format's byte surgery run, the backup kept and the new file put in place once.
#include "workbook/CodeRewrite.h"
#include "workbook/Workbook.h"

#include "core/CodeRewriteFormat.h"
#include "core/EncryptedPackage.h"
#include "io/SafeFile.h"
#include "zip/ZipArchive.h"

#include <openssl/evp.h>

#include <algorithm>

namespace workbook {

namespace {

using Kind = WorkbookError::Kind;
using detail::FormatRewriteFunction;

struct Format {
    bool (*recognises)(const std::vector<std::uint8_t>& bytes);
    FormatRewriteFunction rewrite;
};

// A password-protected .xlsx is shown with its password but never rewritten: the new file
// would have to be encrypted again, and nothing here could check that Excel opens it.
detail::FormatRewrite refuseEncryptedPackage(std::vector<std::uint8_t>&&, const detail::FormatRewriteJob& job)
{
    ErrorSubject subject;
    subject.file = job.displayName;
    throw WorkbookError(Kind::ProtectedRewrite, subject,
                        "The file \"" + job.displayName
                            + "\" is password-protected: it can be shown with its password, but its codes are not "
                              "rewritten. Remove the password in Excel, save it and try again.");
}

// In order; the last takes whatever no other recognises, and says what the file is not.
const Format Formats[] = {
    {[](const std::vector<std::uint8_t>& b) { return zip::hasZipSignature(b.data(), b.size()); }, detail::rewriteXlsx},
    {[](const std::vector<std::uint8_t>& b) { return detail::holdsEncryptedPackage(b.data(), b.size()); },
     refuseEncryptedPackage},
    {[](const std::vector<std::uint8_t>&) { return true; }, detail::rewriteXls},
};

FormatRewriteFunction formatOf(const std::vector<std::uint8_t>& bytes)
{
    for (const Format& f : Formats)
        if (f.recognises(bytes))
            return f.rewrite;
    return Formats[std::size(Formats) - 1].rewrite;
}

// Progress and cancelling for a caller that may not have asked for either.
class Reporter {
public:
    Reporter(RewriteProgress* progress, const std::string& path)
        : m_progress(progress)
        , m_path(path)
    {
    }
    void advanced(RewriteStage stage, double fraction) const
    {
        if (m_progress)
            m_progress->advanced(stage, std::clamp(fraction, 0.0, 1.0));
    }
    void checkCancelled() const
    {
        if (m_progress && m_progress->cancelRequested())
            throw WorkbookError(Kind::Cancelled,
                                "The rewrite of \"" + m_path + "\" was cancelled; the file was not changed.");
    }
    // Both at once: where the work can stop.
    void checkpoint(RewriteStage stage, double fraction) const
    {
        advanced(stage, fraction);
        checkCancelled();
    }

private:
    RewriteProgress* m_progress;
    const std::string& m_path;
};

struct Outcome {
    RewriteResult result;
    std::vector<std::uint8_t> bytes; // the new file; empty when nothing changed
};

Outcome rewriteInMemory(std::vector<std::uint8_t>&& file, const RewriteRequest& request,
                        const detail::ReplacementChain& chain, const Reporter& reporter)
{
    detail::ChainTally tally(chain);
    const detail::FormatRewriteJob job{request.path,
                                       request.sheet,
                                       request.heading,
                                       chain,
                                       tally,
                                       [&reporter](double f) { reporter.checkpoint(RewriteStage::Scanning, f); }};
    const FormatRewriteFunction rewrite = formatOf(file);
    detail::FormatRewrite made = rewrite(std::move(file), job);
    Outcome out;
    out.result.changedPerReplacement = tally.perReplacement();
    for (std::size_t i = 0; i < chain.size(); ++i) {
        out.result.finalCodes.push_back(chain.at(chain.last(i)).newText);
        out.result.doesNothing.push_back(chain.doesNothing(i));
    }
    out.result.cellsChanged = made.cellsChanged;
    out.result.sheet = std::move(made.sheet);
    out.result.fileWritten = !made.bytes.empty();
    out.bytes = std::move(made.bytes);
    return out;
}

} // namespace

RewriteResult rewriteWorkbookBytes(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                                   const RewriteRequest& request)
{
    out.clear();
    const detail::ReplacementChain chain(detail::checkReplacements(request.replacements));
    const Reporter reporter(nullptr, request.path);
    Outcome made = rewriteInMemory(std::vector<std::uint8_t>(in), request, chain, reporter);
    out = made.result.fileWritten ? std::move(made.bytes) : in;
    made.result.digestBefore = contentDigest(in.data(), in.size());
    made.result.digestAfter = contentDigest(out.data(), out.size());
    return made.result;
}

RewriteResult rewriteWorkbook(const RewriteRequest& request, RewriteProgress* progress,
                              const std::string& expectedDigest)
{
    // The list first: a bad row is reported before the file is even opened.
    const detail::ReplacementChain chain(detail::checkReplacements(request.replacements));
    const Reporter reporter(progress, request.path);
    reporter.checkpoint(RewriteStage::Reading, 0);

    detail::LockedFile file(request.path);
    file.removeLeftovers();
    std::vector<std::uint8_t> bytes = file.readAll([&reporter](std::size_t done, std::size_t size) {
        reporter.checkpoint(RewriteStage::Reading, static_cast<double>(done) / static_cast<double>(size));
    });
    const std::string before = contentDigest(bytes.data(), bytes.size());
    if (!expectedDigest.empty() && before != expectedDigest)
        throw WorkbookError(Kind::Changed,
                            "\"" + request.path
                                + "\" changed since it was looked at; it was not rewritten. "
                                  "Look at it again first.");
    reporter.checkpoint(RewriteStage::Scanning, 0);
    Outcome made = rewriteInMemory(std::move(bytes), request, chain, reporter);
    made.result.digestBefore = before;
    if (!made.result.fileWritten) {
        made.result.digestAfter = before;
        return made.result;
    }
    made.result.digestAfter = contentDigest(made.bytes.data(), made.bytes.size());

    const bool backup
        = !request.backupPath.empty() && request.backupPath != file.target() && request.backupPath != request.path;
    reporter.checkpoint(RewriteStage::Writing, 0);
    file.checkStillThere();
    detail::ReplacementFile replacement(file.target(), file.original(), file.wording(), detail::RewriteMarker, true);
    constexpr std::size_t Piece = std::size_t(4) << 20;
    for (std::size_t done = 0; done < made.bytes.size();) {
        const std::size_t n = std::min(Piece, made.bytes.size() - done);
        replacement.write(made.bytes.data() + done, n);
        done += n;
        reporter.checkpoint(RewriteStage::Writing, static_cast<double>(done) / static_cast<double>(made.bytes.size()));
    }
    // From here on the rewrite completes: no more cancelling.
    replacement.finish();
    reporter.advanced(RewriteStage::Replacing, 0);
    if (backup) {
        file.keepBackup(request.backupPath);
        made.result.backupPath = request.backupPath;
        reporter.advanced(RewriteStage::Replacing, 0.5);
    }
    replacement.commit();
    reporter.advanced(RewriteStage::Replacing, 1);
    return made.result;
}

std::string contentDigest(const std::uint8_t* data, std::size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1)
        throw WorkbookError(Kind::Unsupported, "SHA-256 is not available from the crypto library.");
    static const char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(Hex[digest[i] >> 4]);
        out.push_back(Hex[digest[i] & 15]);
    }
    return out;
}

std::string fileDigest(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = readFileBytes(path);
    return contentDigest(bytes.data(), bytes.size());
}

std::string restoreWorkbook(const std::string& path, const std::string& fromPath, const std::string& expectedDigest,
                            const std::string& keepAsPath)
{
    // The backup is read whole first: one that is gone or unreadable changes nothing.
    const std::vector<std::uint8_t> restored = readFileBytes(fromPath);
    detail::LockedFile file(path);
    file.removeLeftovers();
    const std::vector<std::uint8_t> now = file.readAll();
    if (contentDigest(now.data(), now.size()) != expectedDigest)
        throw WorkbookError(Kind::Changed,
                            "\"" + path
                                + "\" changed since it was rewritten; the earlier workbook was not "
                                  "put back.");
    file.checkStillThere();
    detail::ReplacementFile replacement(file.target(), file.original(), file.wording(), detail::RewriteMarker, true);
    replacement.write(restored.data(), restored.size());
    replacement.finish();
    if (!keepAsPath.empty() && keepAsPath != file.target() && keepAsPath != path)
        file.keepBackup(keepAsPath);
    replacement.commit();
    return contentDigest(restored.data(), restored.size());
}

std::string backupPathBeside(const std::string& path, const std::string& label)
{
    const std::string folder = detail::folderOf(path);
    const std::string base = detail::baseOf(path);
    const std::size_t dot = base.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    std::string stem = hasExtension ? base.substr(0, dot) : base;
    const std::string extension = hasExtension ? base.substr(dot) : std::string();
    const std::string added = "(" + label + ")";
    // Most file systems allow 255 bytes in a name; a UTF-8 character is not cut.
    constexpr std::size_t MaxName = 255;
    if (stem.size() + added.size() + extension.size() > MaxName) {
        std::size_t keep = MaxName > added.size() + extension.size() ? MaxName - added.size() - extension.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
            --keep;
        stem.resize(keep);
    }
    const std::string name = stem + added + extension;
    // A bare name stays bare; on Windows the folder may be named with '\\' as well as '/'.
    return base.size() == path.size() ? name : (folder == "/" ? "/" : folder + "/") + name;
}

} // namespace workbook
