// The program folder: beside the executable, or the per-user data folder where the
// executable's folder cannot be written.
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>

TEST(ProgramFolder, ExecutableFolderWhenWritableElseUserData)
{
    const QString sep = QDir::separator();
    EXPECT_EQ(schemaviewer::programfolder::choose("/opt/app", "/home/u/.local/share/schemaviewer",
                                                  [](const QString&) { return true; }),
              QDir::toNativeSeparators("/opt/app") + sep);
    EXPECT_EQ(schemaviewer::programfolder::choose("/opt/app/", "/home/u/data", [](const QString&) { return false; }),
              QDir::toNativeSeparators("/home/u/data") + sep);
    EXPECT_EQ(schemaviewer::programfolder::choose("", "/home/u/data", [](const QString&) { return true; }),
              QDir::toNativeSeparators("/home/u/data") + sep);
}

TEST(ProgramFolder, DefaultsToTheExecutablesFolderAndEnterMakesItCurrent)
{
    schemaviewer::programfolder::setOverride(QString());
    const QString expected = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator();
    EXPECT_EQ(schemaviewer::programfolder::path(), expected);

    const QString saved = QDir::currentPath();
    QDir::setCurrent(QDir::rootPath());
    EXPECT_EQ(schemaviewer::programfolder::enter(), expected);
    EXPECT_EQ(QDir::currentPath(), QCoreApplication::applicationDirPath());
    QDir::setCurrent(saved);
}
