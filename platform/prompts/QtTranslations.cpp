#include "QtTranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace platform {

namespace {

const QString CatalogueName = QStringLiteral("qtbase_zh_CN");

} // namespace

QStringList qtTranslationFolders()
{
    QStringList folders;
    if (QCoreApplication::instance())
        folders << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"));
    folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return folders;
}

bool installQtTranslations(const QStringList& folders)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        // Owned by the application, so it stays installed as long as there are texts to show.
        auto* translator = new QTranslator(app);
        if (translator->load(CatalogueName, folder) && QCoreApplication::installTranslator(translator))
            return true;
        delete translator;
    }
    return false;
}

} // namespace platform
