// Qt's own texts in Chinese: the catalogue found and installed, or its absence (or a damaged
// file) leaving Qt's English texts and the program running.
#include "prompts/QtTranslations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <gtest/gtest.h>

using namespace platform;

namespace {

const QString Catalogue = QStringLiteral("qtbase_zh_CN.qm");

// The folder where Debian's qt6-translations-l10n puts the catalogue.
QString systemCatalogue()
{
    for (const QString& folder : qtTranslationFolders()) {
        const QString path = QDir(folder).filePath(Catalogue);
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

QString yesButtonText()
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("t"), QStringLiteral("t"),
                    QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text();
}

// Each test starts and ends with Qt's own texts.
class QtTranslations : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

} // namespace

TEST_F(QtTranslations, TheCatalogueIsInstalledWhereQtKeepsItsTranslations)
{
    ASSERT_FALSE(systemCatalogue().isEmpty()) << "qtbase_zh_CN.qm is missing: scripts/setup.sh installs "
                                                 "qt6-translations-l10n";
    const QString english = yesButtonText();
    ASSERT_TRUE(installQtTranslations());
    EXPECT_NE(yesButtonText(), english);
    EXPECT_TRUE(yesButtonText().contains(QString::fromUtf8("是"))) << yesButtonText().toStdString();

    // The file dialog, and the context menu of every text field.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    auto* open = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->text().contains(QString::fromUtf8("打开"))) << open->text().toStdString();
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto* save = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->text().contains(QString::fromUtf8("保存"))) << save->text().toStdString();

    QLineEdit field(QStringLiteral("101001"));
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_TRUE(texts.join(' ').contains(QString::fromUtf8("复制"))) << texts.join(' ').toStdString();
    EXPECT_FALSE(texts.join(' ').contains(QStringLiteral("Copy"))) << texts.join(' ').toStdString();
}

TEST_F(QtTranslations, FoldersWithoutTheCatalogueAreSkipped)
{
    const QString catalogue = systemCatalogue();
    ASSERT_FALSE(catalogue.isEmpty());
    QTemporaryDir empty;
    QTemporaryDir beside;
    ASSERT_TRUE(QFile::copy(catalogue, QDir(beside.path()).filePath(Catalogue)));
    EXPECT_TRUE(
        installQtTranslations({QString(), QDir(empty.path()).filePath("missing"), empty.path(), beside.path()}));
    EXPECT_TRUE(yesButtonText().contains(QString::fromUtf8("是")));
    EXPECT_EQ(qApp->findChildren<QTranslator*>().size(), 1); // no translator left over from the misses
}

TEST_F(QtTranslations, NoCatalogueLeavesQtsOwnTextsAndTheProgramRunning)
{
    const QString english = yesButtonText();
    QTemporaryDir empty;
    QTemporaryDir damaged;
    {
        QFile file(QDir(damaged.path()).filePath(Catalogue));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a translation catalogue");
    }
    struct Case {
        const char* name;
        QStringList folders;
    };
    const std::vector<Case> cases = {
        {"no folder", {}},
        {"a folder that does not exist", {QDir(empty.path()).filePath("missing")}},
        {"a folder without the catalogue", {empty.path()}},
        {"a damaged catalogue", {damaged.path()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(installQtTranslations(c.folders));
        EXPECT_EQ(yesButtonText(), english);
        EXPECT_TRUE(qApp->findChildren<QTranslator*>().isEmpty());
    }
}
