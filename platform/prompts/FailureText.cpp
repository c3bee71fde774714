#include "FailureText.h"
#include "data/DataError.h"

#include "workbook/WorkbookError.h"

#include <QDir>

#include <new>

namespace platform {

namespace {

using Kind = DataError::Kind;
using BookKind = workbook::WorkbookError::Kind;

// A name in the sentence, in Chinese quotation marks; nothing when it is not known, so the
// sentence still reads ("文件“a.xls”不存在" or "文件不存在").
QString q(const QString& name) { return name.isEmpty() ? QString() : QStringLiteral("“%1”").arg(name); }

const QString DetailLabel = QStringLiteral("详细信息：");

// A store file refused: it was left as it was, and, when it is no store of ours, how to go on.
const QString StoreUntouched = QStringLiteral("文件没有被改动。");
const QString MoveStoreAside = QStringLiteral("请把它移到别处或改名（程序下次启动时会新建一个空的数据库），"
                                              "或者从备份中恢复原来的数据库文件。");

const QString TellSupport = QStringLiteral("请重试；如果问题仍然存在，请把下面的详细信息告诉技术支持人员。");

QString fromStd(const char* text) { return QString::fromUtf8(text); }

// The engine names formats in English ("Excel 4.0 or earlier"); the user reads them in Chinese.
QString formatName(const std::string& format)
{
    QString name = fromStd(format.c_str());
    name.replace(QStringLiteral(" or earlier"), QStringLiteral(" 或更早"));
    return name;
}

FailureText workbookText(const workbook::WorkbookError& e, const QString& callerFile)
{
    const workbook::ErrorSubject& subject = e.subject();
    const QString f = q(subject.file.empty() ? callerFile : fromStd(subject.file.c_str()));
    const QString sheet = q(fromStd(subject.sheet.c_str()));
    const QString column = q(fromStd(subject.column.c_str()));
    QString text;
    switch (e.kind()) {
    case BookKind::NotFound:
        text = QStringLiteral("文件%1不存在。请检查文件的位置和名称后重试。").arg(f);
        break;
    case BookKind::Unreadable:
        text = QStringLiteral("无法读取文件%1。请检查是否有读取它的权限、磁盘或网络连接是否正常，然后重试。").arg(f);
        break;
    case BookKind::NotWorkbook:
        text = QStringLiteral("文件%1不是本程序能读取的 Excel 工作簿。请选择 Excel 工作簿文件（.xls 或 .xlsx），"
                              "或在 Excel 中打开它并另存为 Excel 工作簿后重试。")
                   .arg(f);
        break;
    case BookKind::Encrypted:
    case BookKind::PasswordNeeded:
        text = QStringLiteral("工作簿%1设有密码保护，不能读取或修改。请在 Excel 中取消它的密码保护，"
                              "另存为不加密的工作簿后重试。")
                   .arg(f);
        break;
    case BookKind::WrongPassword:
        text = QStringLiteral("密码不对，不能打开工作簿%1。请检查密码（区分大小写）后重试。").arg(f);
        break;
    case BookKind::ProtectedRewrite:
        text = QStringLiteral("工作簿%1设有密码保护（或以 Excel 的默认密码加密），本程序可以显示它，"
                              "但不能在其中替换编码。请在 Excel 中撤消工作簿保护并保存后再替换。")
                   .arg(f);
        break;
    case BookKind::OldFormat:
        text = QStringLiteral("文件%1是 %2 格式的多工作表工作簿，本程序不能读取。"
                              "请用 Excel 将它另存为“Excel 97-2003 工作簿 (*.xls)”后再打开。")
                   .arg(f, formatName(subject.format));
        break;
    case BookKind::OldFormatRewrite:
        text = QStringLiteral("文件%1是 %2 格式的工作簿，本程序可以显示它，但不能在其中替换编码。"
                              "请用 Excel 将它另存为“Excel 97-2003 工作簿 (*.xls)”后再替换。")
                   .arg(f, formatName(subject.format));
        break;
    case BookKind::Damaged:
        text = QStringLiteral("工作簿%1已损坏或不完整，不能读取。请在 Excel 中打开并重新保存它，或者使用它的备份。")
                   .arg(f);
        break;
    case BookKind::ReadOnly:
        text = QStringLiteral("文件%1是只读的，或它所在的文件夹不能写入，所以没有被修改。"
                              "请取消它的只读属性，或把它放到能写入的文件夹后重试。")
                   .arg(f);
        break;
    case BookKind::Locked:
        text = QStringLiteral("文件%1正被其他程序使用，没有被修改。请在那个程序中关闭它后重试。").arg(f);
        break;
    case BookKind::WriteFailed:
        text = QStringLiteral("没能写成文件%1，已有的文件没有被改动。请检查磁盘空间和写入权限后重试。").arg(f);
        break;
    case BookKind::DiskFull:
        text = QStringLiteral("磁盘已满，没能写成文件%1，已有的文件没有被改动。请腾出磁盘空间后重试。").arg(f);
        break;
    case BookKind::NoSuchSheet:
        text = sheet.isEmpty() ? QStringLiteral("工作簿%1中没有要用的工作表。请重新打开这个文件后重试。").arg(f)
                               : QStringLiteral("工作簿%1中没有工作表%2。请重新打开这个文件后重试。").arg(f, sheet);
        break;
    case BookKind::NoSuchColumn:
        text = column.isEmpty()
            ? QStringLiteral("工作簿%1的工作表中没有要用的列。请检查工作表第一行的列标题后重试。").arg(f)
            : QStringLiteral("工作簿%1的工作表中没有标题为%2的列。请检查工作表第一行的列标题后重试。").arg(f, column);
        break;
    case BookKind::BadValue:
        text = QStringLiteral("工作簿%1的这次操作中有一个值不合要求，没有进行。请按下面的详细信息改正后重试。").arg(f);
        break;
    case BookKind::Unsupported:
        text = QStringLiteral("工作簿%1中有本程序不支持的格式或内容，不能这样处理。"
                              "请在 Excel 中把它另存为普通的 Excel 工作簿后重试；")
                   .arg(f)
            + QStringLiteral("如果问题仍然存在，请把下面的详细信息告诉技术支持人员。");
        break;
    case BookKind::Cancelled:
        text = QStringLiteral("操作已取消，文件%1没有被修改。").arg(f);
        break;
    case BookKind::Changed:
        text = QStringLiteral("文件%1在查看之后又被改动过，这次没有修改它。请重新打开这个文件，看过之后再做。").arg(f);
        break;
    case BookKind::BadList:
        text = QStringLiteral(
                   "替换列表不能确定每个编码最后换成什么，文件%1没有被修改。请按下面的详细信息改正列表后重试。")
                   .arg(f);
        break;
    }
    return {text, fromStd(e.what())};
}

FailureText dataText(const DataError& e, const QString& file)
{
    if (e.cause()) {
        const QString source = e.name(0).isEmpty() ? file : e.name(0);
        return failureText(e.cause(), source);
    }
    const QString source = q(e.name(0).isEmpty() ? file : e.name(0));
    const QString second = q(e.name(1));
    const QString& message = e.message();
    // The local store's own sentences name its file as the system writes the path, unquoted.
    const QString storeFile = e.name(0).isEmpty() ? file : e.name(0);
    auto storeNotOpened
        = [&](const QString& reason) { return QStringLiteral("无法打开本地数据库文件 %1：%2").arg(storeFile, reason); };
    auto storeNotCreated
        = [&](const QString& reason) { return QStringLiteral("无法新建本地数据库文件 %1：%2").arg(storeFile, reason); };
    QString text;
    switch (e.kind()) {
    case Kind::Other:
    case Kind::Workbook:
        text = QStringLiteral("操作没有完成。") + TellSupport;
        break;
    case Kind::Internal:
        text = QStringLiteral("程序内部出错，操作没有完成。请把下面的详细信息告诉技术支持人员。");
        break;
    case Kind::NotOpen:
        text = source.isEmpty() ? QStringLiteral(
                   "数据没有打开，不能进行这个操作。请先解决打开它时报告的问题（例如重新登录或重新启动程序）后重试。")
                                : QStringLiteral("来自%1的数据没有打开，不能进行这个操作。"
                                                 "请先解决打开它时报告的问题（例如重新登录或重新启动程序）后重试。")
                                      .arg(source);
        break;
    case Kind::NoRow:
        text = source.isEmpty()
            ? QStringLiteral("列表中没有记录，不能进行这个操作。请先在列表中选择一条记录后重试。")
            : QStringLiteral("列表（来自%1）中没有记录，不能进行这个操作。请先在列表中选择一条记录后重试。")
                  .arg(source);
        break;
    case Kind::NoSuchField:
        text = QStringLiteral("数据%1中没有%2这一列。请检查文件或表的列标题后重试。")
                   .arg(source.isEmpty() ? QString() : QStringLiteral("（来自%1）").arg(source), second);
        break;
    case Kind::ReadOnlyResult:
        text = QStringLiteral("这些数据%1是只读的，不能修改。")
                   .arg(source.isEmpty() ? QString() : QStringLiteral("（来自%1）").arg(source));
        break;
    case Kind::RowGone:
        text = QStringLiteral("本地数据库%1的表%2中已经没有这条记录，它可能已被另一个程序删除。请重新打开列表后重试。")
                   .arg(source, second);
        break;
    case Kind::Cancelled:
        text = source.isEmpty() ? QStringLiteral("操作已按要求取消。")
                                : QStringLiteral("对数据源%1的操作已按要求取消。").arg(source);
        break;
    case Kind::ConnectionLost:
        text = QStringLiteral("与数据源%1的连接已断开，操作没有完成。请确认数据库服务器已经启动、网络连通，"
                              "然后用“重新连接”重新登录。")
                   .arg(source);
        break;
    case Kind::NoProvider:
        text = QStringLiteral("本程序不能使用数据提供程序%1。请检查连接设置；").arg(source)
            + QStringLiteral("如果问题仍然存在，请把下面的详细信息告诉技术支持人员。");
        break;
    case Kind::TooLong:
        text = e.name(2).isEmpty()
            ? QStringLiteral("%1的内容太长，没有保存到本地数据库%2。请缩短后重试。").arg(second, source)
            : QStringLiteral("%1最多只能保存 %2 个字符，输入的内容太长，没有保存到本地数据库%3。请缩短后重试。")
                  .arg(second, e.name(2), source);
        break;
    case Kind::NotWholeNumber:
        text = QStringLiteral("%1只能保存整数，输入的内容没有保存到本地数据库%2。请改正后重试。").arg(second, source);
        break;
    case Kind::StoreBusy:
        text = QStringLiteral("本地数据库%1正被另一个程序或窗口占用，等了一段时间仍不能使用。请稍后重试。").arg(source);
        break;
    case Kind::StoreReadOnly:
        text = QStringLiteral("本地数据库%1不能修改：没有写入它或它所在文件夹的权限。请让管理员给予读写权限后重试。")
                   .arg(source);
        break;
    case Kind::DiskFull:
        text = QStringLiteral("本地数据库%1不能修改：磁盘已满。请腾出磁盘空间后重试。").arg(source);
        break;
    case Kind::StoreDamaged:
        text = QStringLiteral("本地数据库%1已损坏，或者不是本程序的数据库。请关闭程序，从备份中恢复这个文件后重试。")
                   .arg(source);
        break;
    case Kind::StoreEmpty:
        text = QStringLiteral("无法打开本地数据库文件%1：这是一个空文件，不是本程序的数据库。文件没有被改动。")
                   .arg(source)
            + MoveStoreAside;
        break;
    case Kind::StoreNotAStore:
        text = QStringLiteral("无法打开本地数据库文件%1：它不是本程序的数据库。文件没有被改动。").arg(source)
            + MoveStoreAside;
        break;
    case Kind::WrongPassword:
        text = storeNotOpened(
            QStringLiteral("数据库密码不对，或者它不是本程序的数据库。") + StoreUntouched
            + (e.name(1).isEmpty() ? QStringLiteral("请检查程序设置中的数据库密码是否就是建立这个数据库时所用的密码。")
                                   : e.name(1))
            + QStringLiteral("如果这个文件不是本程序的数据库，") + MoveStoreAside);
        break;
    case Kind::StoreNotNamed:
        text = QStringLiteral("连接字符串没有指明本地数据库文件（Data Source 为空）。");
        break;
    case Kind::StoreMissing:
        text = storeNotOpened(QStringLiteral("文件不存在。请检查文件的位置和名称。"));
        break;
    case Kind::StoreIsFolder:
        text = storeNotOpened(QStringLiteral("这是一个文件夹，不是数据库文件。请把它移到别处或改名后重试。"));
        break;
    case Kind::StoreNoReadRight:
        text = storeNotOpened(QStringLiteral("没有读取这个文件的权限。请让管理员给予读写权限后重试。"));
        break;
    case Kind::StoreNoWriteRight:
        text = storeNotOpened(QStringLiteral("没有修改这个文件的权限。请让管理员给予读写权限后重试。"));
        break;
    case Kind::StoreFolderNoWriteRight:
        text = storeNotOpened(QStringLiteral("没有在它所在的文件夹中写入的权限，数据库需要在那里写日志文件。"
                                             "请让管理员给予该文件夹的写入权限后重试。"));
        break;
    case Kind::StoreNotOpened:
        text = storeNotOpened(QStringLiteral("系统无法打开这个文件。"));
        break;
    case Kind::StoreUnreadable:
        text = storeNotOpened(QStringLiteral("读不出这个文件的内容。请检查磁盘或网络连接后重试。"));
        break;
    case Kind::StoreWithoutPassword:
        text = storeNotOpened(QStringLiteral("这个数据库没有设密码，而程序要用密码打开它，它不是本程序的数据库。")
                              + StoreUntouched + MoveStoreAside);
        break;
    case Kind::StoreNeedsPassword:
        text = storeNotOpened(QStringLiteral("它不是本程序的数据库，或者设有密码而程序没有提供密码。") + StoreUntouched
                              + MoveStoreAside);
        break;
    case Kind::StoreKeyFailed:
        text = storeNotOpened(QStringLiteral("无法设置数据库的加密方式。") + StoreUntouched);
        break;
    case Kind::StoreLocked:
        text = storeNotOpened(QStringLiteral("另一个程序正锁着它。请稍后重试。"));
        break;
    case Kind::StoreBroken:
        text = storeNotOpened(QStringLiteral("数据库文件已损坏或不完整。") + StoreUntouched + MoveStoreAside);
        break;
    case Kind::StoreReadFailed:
        text = storeNotOpened(QStringLiteral("读取时出错。") + StoreUntouched);
        break;
    case Kind::StoreExists:
        text = storeNotCreated(QStringLiteral("同名的文件已经存在，没有改动它。"));
        break;
    case Kind::StoreFolderMissing:
        text = storeNotCreated(QStringLiteral("文件夹 %1 不存在。").arg(e.name(1)));
        break;
    case Kind::StoreFolderNoRight:
        text = storeNotCreated(
            QStringLiteral("没有在文件夹 %1 中写入的权限。请让管理员给予写入权限后重试。").arg(e.name(1)));
        break;
    case Kind::StoreNotCreated:
        text = storeNotCreated(QStringLiteral("写入时出错。"));
        break;
    case Kind::StoreIo:
        text = QStringLiteral("读写本地数据库%1时出错。请检查磁盘或网络连接后重试。").arg(source);
        break;
    case Kind::StoreFailed:
        text = QStringLiteral("本地数据库%1不能完成这个操作。").arg(source) + TellSupport;
        break;
    case Kind::Duplicate:
        text = QStringLiteral("本地数据库%1的表%2中已经有%3的记录（可能是另一个窗口刚刚保存的），这次没有重复保存。"
                              "请看过列表中的那条记录后再决定。")
                   .arg(source, second, q(e.name(2)));
        break;
    case Kind::DriverManager:
        text = QStringLiteral("无法使用 ODBC 驱动程序管理器，不能连接数据库。请让管理员检查 ODBC 的安装。");
        break;
    case Kind::NotRegistered:
        text = QStringLiteral("这台计算机上没有登记数据源%1。请检查登录窗口中的 SID 后重新登录。").arg(source);
        break;
    case Kind::DriverMissing:
        text = QStringLiteral("数据源%1的 ODBC 驱动程序无法加载。请让管理员检查 Oracle ODBC 驱动程序的安装和设置。")
                   .arg(source);
        break;
    case Kind::NoDriverSetUp:
        // The program's own advice says where its users name the driver; nothing to add.
        return {QStringLiteral("数据源%1已经登记，但这台计算机上没有为它设置 ODBC 驱动程序。%2")
                    .arg(source,
                         e.name(1).isEmpty() ? QStringLiteral("请安装 Oracle ODBC 驱动程序，并写明它的库文件。")
                                             : e.name(1)),
                QString()};
    case Kind::ConnectFailed:
        text = QStringLiteral("无法通过数据源%1连接到数据库%2。请检查服务器地址、端口、SID、用户名和密码是否正确；"
                              "如果都没有错，请确认数据库服务器已经启动、网络连通后重试。")
                   .arg(source, e.name(1).isEmpty() ? QString() : QStringLiteral("（用户 %1）").arg(e.name(1)));
        break;
    case Kind::QueryFailed:
        text = QStringLiteral("数据库%1没有执行这个查询，或者没能读出它的结果。"
                              "请检查表名和读取权限后重试；下面是数据库给出的原因。")
                   .arg(source.isEmpty() ? QString() : QStringLiteral("（数据源%1）").arg(source));
        break;
    case Kind::ReadStopped:
        text = QStringLiteral("读取%2第 %1 行之后的数据时出错，其余的行未能读取；已读到的 %1 行仍可查看。"
                              "请稍后重新打开它再试。")
                   .arg(e.name(1), source.isEmpty() ? QString() : source + QStringLiteral("的"));
        break;
    case Kind::StatementRefused:
        text = QStringLiteral("只能向这个数据库发送单独一条 SELECT 查询语句（连接为只读），这条语句没有发送。")
            + TellSupport;
        break;
    case Kind::SettingsUnreadable:
        text = QStringLiteral("无法读取设置文件%1。请检查该文件的读取权限。").arg(source);
        break;
    case Kind::SettingsNotKeyValue:
        text = QStringLiteral("设置文件%1第 %2 行（[%3] 节）无法读取：它不是“键=值”的形式。请把设置写成一行"
                              "“键=值”，例如 options=Database=orcl;Port=55433;，注释另起一行并以 ; 或 # 开头。")
                   .arg(source, e.name(1), e.name(2));
        break;
    case Kind::SettingsNotUtf8:
        text = QStringLiteral("设置文件%1第 %2 行 [%3] 节的 %4 无法读取：这一行不是 UTF-8 文本。请把文件另存为 UTF-8 编码。")
                   .arg(source, e.name(1), e.name(2), e.name(3));
        break;
    case Kind::SettingsUnclosedQuote:
        text = QStringLiteral("设置文件%1第 %2 行 [%3] 节的 %4 无法读取：值以双引号开头，却没有以双引号结尾。"
                              "请去掉开头的双引号，或在值的末尾补上双引号（值里的分号照原样保留，不必加引号）。")
                   .arg(source, e.name(1), e.name(2), e.name(3));
        break;
    case Kind::SettingsRepeatedKey:
        text = QStringLiteral("设置文件%1第 %2 行 [%3] 节的 %4 无法读取：这个键在第 %5 行已经设置过一次。请只保留其中一行。")
                   .arg(source, e.name(1), e.name(2), e.name(3), e.name(4));
        break;
    case Kind::RegistryUnreadable:
        text = QStringLiteral("无法读取注册表文件%1。请检查它的读取权限后重试。").arg(source);
        break;
    case Kind::RegistryDamaged:
        text = QStringLiteral("注册表文件%1已损坏，无法读取。请把它移到别处或改名（登录时程序会重新登记）后重试。")
                   .arg(source);
        break;
    case Kind::RegistryNotText:
        text = QStringLiteral("注册表项%1中的值%2不是文本，无法读取。请让管理员删除或改正这个值后重试。")
                   .arg(source, second);
        break;
    case Kind::RegistryNotWritten:
        text = QStringLiteral("无法写入注册表项%1中的值%2。请让管理员给予写入权限后重试。").arg(source, second);
        break;
    }
    return {text, message};
}

} // namespace

QString FailureText::toString() const
{
    return detail.isEmpty() ? text : text + QStringLiteral("\n\n") + DetailLabel + detail;
}

FailureText failureText(const std::exception& failure, const QString& file)
{
    if (const auto* data = dynamic_cast<const DataError*>(&failure))
        return dataText(*data, file);
    if (const auto* book = dynamic_cast<const workbook::WorkbookError*>(&failure))
        return workbookText(*book, file);
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return {QStringLiteral("内存不足，操作没有完成。请关闭一些程序或文件后重试。"), fromStd(failure.what())};
    return {QStringLiteral("发生了意外的错误，操作没有完成。") + TellSupport, fromStd(failure.what())};
}

FailureText failureText(std::exception_ptr failure, const QString& file)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failureText(e, file);
    } catch (...) {
    }
    return {QStringLiteral("发生了意外的错误，操作没有完成。请重试；如果问题仍然存在，请告诉技术支持人员。"),
            QString()};
}

QString failureReason(const std::exception& failure, const QString& file)
{
    const FailureText said = failureText(failure, file);
    const auto* data = dynamic_cast<const DataError*>(&failure);
    const bool ownWordsOnly
        = data && (data->kind() == DataError::Kind::QueryFailed || data->kind() == DataError::Kind::Other);
    if (ownWordsOnly && !said.detail.isEmpty())
        return DetailLabel + said.detail;
    return said.toString();
}

QString failureMessage(std::exception_ptr failure, const QString& file)
{
    return failureText(std::move(failure), file).toString();
}

} // namespace platform
