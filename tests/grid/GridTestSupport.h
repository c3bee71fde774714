#pragma once

#include "StoreTestSupport.h"
#include "data/Query.h"
#include "grid/DataGrid.h"
#include "grid/DataGridModel.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>
#include <QTest>

namespace gridtest {

// A real encrypted store with the budget-unit table, a query on it and a grid showing it,
// the grid's model watched by QAbstractItemModelTester throughout.
class GridOnStore : public ::testing::Test {
public:
    void SetUp() override
    {
        m_path = m_dir.filePath(QStringLiteral("ysdw.mdb"));
        platform::createStore(storetest::createString(m_path, QStringLiteral("8056")));
        m_session = platform::openStoreSession(openString());
        m_session->execute(storetest::CreateYsdw, {});
        m_tester = std::make_unique<QAbstractItemModelTester>(m_grid.gridModel(),
                                                              QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    platform::ConnectionString openString() const { return storetest::openString(m_path, QStringLiteral("8056")); }

    void addUnits(const std::vector<std::pair<QString, QString>>& units)
    {
        for (const auto& [code, name] : units)
            m_session->execute(QStringLiteral("insert into ysdw (预算单位编码, 预算单位名称) values (?, ?)"),
                               {code, name});
    }

    std::unique_ptr<platform::Query> openQuery(const QString& sql = storetest::SelectYsdw) const
    {
        auto q = std::make_unique<platform::Query>();
        q->setConnectionString(openString().text());
        q->setSql(sql);
        q->open();
        return q;
    }

    // Shows the grid over the query, with the focus in it.
    void show(platform::Query& q, QSize size = QSize(420, 300))
    {
        m_grid.setQuery(&q);
        m_grid.resize(size);
        m_grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_grid));
        m_grid.activateWindow();
        m_grid.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_grid));
    }

    // The stored rows as "code|name", read afresh through a query of its own.
    QStringList storedRows() const
    {
        auto q = openQuery();
        QStringList out;
        for (q->first(); !q->eof(); q->next())
            out << q->text(QStringLiteral("预算单位编码")) + QLatin1Char('|') + q->text(QStringLiteral("预算单位名称"));
        return out;
    }

    QPoint cellCentre(int row, int column) const
    {
        return m_grid.visualRect(m_grid.gridModel()->index(row, column)).center();
    }

    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<platform::Session> m_session;
    platform::DataGrid m_grid;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

} // namespace gridtest
