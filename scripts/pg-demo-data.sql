-- An Oracle-like database on PostgreSQL 15 for the schemaviewer demo and its tests.
-- Loaded by the superuser into a fresh database created with locale C (byte-order sorting,
-- as Oracle's binary sort). The login role is created by the loader, not here, so that no
-- password lives in this file.
--
-- Dictionary: ALL_USERS(USERNAME), SYS.ALL_TABLES(OWNER, TABLE_NAME) and SYS.ALL_TAB_COLUMNS
-- (the columns, below). Every schema whose
-- name starts with an upper-case letter is a database user ("owner"); its tables and views are
-- that user's tables.

\set ON_ERROR_STOP 1
SET client_encoding = 'UTF8';
SET client_min_messages = warning;

CREATE SCHEMA sys;

CREATE VIEW public.all_users AS
    SELECT n.nspname::varchar(128) AS username
    FROM pg_catalog.pg_namespace n
    WHERE n.nspname ~ '^[A-Z]';

CREATE VIEW sys.all_tables AS
    SELECT n.nspname::varchar(128) AS owner, c.relname::varchar(128) AS table_name
    FROM pg_catalog.pg_class c
    JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
    WHERE n.nspname ~ '^[A-Z]' AND c.relkind IN ('r', 'p', 'v', 'm');

-- ALL_TAB_COLUMNS as Oracle has it: each column of the owners' tables and views with its type
-- in Oracle's words, its length (characters of a text, 22 for a number, 7 for a date),
-- precision and scale of a number, whether it may be null ('Y'/'N'), and its position.
CREATE VIEW sys.all_tab_columns AS
    SELECT n.nspname::varchar(128) AS owner, c.relname::varchar(128) AS table_name,
           a.attname::varchar(128) AS column_name,
           (CASE t.typname WHEN 'varchar' THEN 'VARCHAR2' WHEN 'bpchar' THEN 'CHAR'
                           WHEN 'numeric' THEN 'NUMBER' WHEN 'int2' THEN 'NUMBER' WHEN 'int4' THEN 'NUMBER'
                           WHEN 'int8' THEN 'NUMBER' WHEN 'float4' THEN 'BINARY_FLOAT'
                           WHEN 'float8' THEN 'BINARY_DOUBLE' WHEN 'date' THEN 'DATE'
                           WHEN 'timestamp' THEN 'TIMESTAMP(6)' WHEN 'text' THEN 'CLOB'
                           ELSE upper(t.typname) END)::varchar(128) AS data_type,
           (CASE WHEN t.typname IN ('varchar', 'bpchar') AND a.atttypmod > 4 THEN a.atttypmod - 4
                 WHEN t.typname IN ('numeric', 'int2', 'int4', 'int8') THEN 22
                 WHEN t.typname = 'date' THEN 7
                 WHEN t.typname = 'timestamp' THEN 11
                 WHEN t.typname = 'text' THEN 4000
                 ELSE greatest(a.attlen, 0) END)::numeric AS data_length,
           (CASE WHEN t.typname = 'numeric' AND a.atttypmod > 4 THEN ((a.atttypmod - 4) >> 16) & 65535
                 END)::numeric AS data_precision,
           (CASE WHEN t.typname = 'numeric' AND a.atttypmod > 4 THEN (a.atttypmod - 4) & 65535
                 WHEN t.typname IN ('int2', 'int4', 'int8') THEN 0 END)::numeric AS data_scale,
           (CASE WHEN a.attnotnull THEN 'N' ELSE 'Y' END)::varchar(1) AS nullable,
           a.attnum::numeric AS column_id
    FROM pg_catalog.pg_attribute a
    JOIN pg_catalog.pg_class c ON c.oid = a.attrelid
    JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
    JOIN pg_catalog.pg_type t ON t.oid = a.atttypid
    WHERE n.nspname ~ '^[A-Z]' AND c.relkind IN ('r', 'p', 'v', 'm') AND a.attnum > 0 AND NOT a.attisdropped;

-- Reading rights for the login role "oracle_reader" (granted to the login user): every owner
-- schema, also those created later by a test, and every table the superuser creates.
CREATE ROLE oracle_reader NOLOGIN;
GRANT USAGE ON SCHEMA sys TO oracle_reader;
GRANT SELECT ON public.all_users, sys.all_tables, sys.all_tab_columns TO oracle_reader;
ALTER DEFAULT PRIVILEGES GRANT SELECT ON TABLES TO oracle_reader;

CREATE FUNCTION public.grant_owner_schema() RETURNS event_trigger
LANGUAGE plpgsql AS $$
DECLARE
    r record;
BEGIN
    FOR r IN SELECT object_identity FROM pg_event_trigger_ddl_commands()
             WHERE command_tag = 'CREATE SCHEMA' LOOP
        EXECUTE format('GRANT USAGE ON SCHEMA %s TO oracle_reader', r.object_identity);
    END LOOP;
END;
$$;
CREATE EVENT TRIGGER grant_owner_schema ON ddl_command_end
    WHEN TAG IN ('CREATE SCHEMA') EXECUTE FUNCTION public.grant_owner_schema();

-- Owners. BUDGETCORE comes first in name order and has tables; EMPTYOWNER has none.
CREATE SCHEMA "BUDGETCORE";
CREATE SCHEMA "EMPTYOWNER";
CREATE SCHEMA "LEDGERMAIN";

-- The four tables of the frequent-list seeds.
CREATE TABLE "LEDGERMAIN"."T_RUDATASOURCETYPE" (
    "TYPEID"   varchar(10) NOT NULL,
    "TYPENAME" varchar(60),
    "REMARK"   varchar(200)
);
INSERT INTO "LEDGERMAIN"."T_RUDATASOURCETYPE" VALUES
    ('01', '预算指标', '年初批复'),
    ('02', '用款计划', NULL),
    ('03', '支付凭证', '国库集中支付'),
    ('10', '工资数据', '按月导入');

CREATE TABLE "BUDGETCORE"."KJBASEUNITINFO" (
    "UNITCODE"  varchar(20) NOT NULL,
    "UNITNAME"  varchar(100),
    "PARENTCODE" varchar(20),
    "LEVELNO"   numeric(2),
    "ISLEAF"    char(1)
);
INSERT INTO "BUDGETCORE"."KJBASEUNITINFO" VALUES
    ('001', '市财政局', NULL, 1, '0'),
    ('001001', '市财政局本级', '001', 2, '1'),
    ('002', '市教育局', NULL, 1, '0'),
    ('002001', '第一中学', '002', 2, '1'),
    ('002002', '实验小学', '002', 2, '1'),
    ('003', '市卫生健康委员会', NULL, 1, '1');

CREATE TABLE "BUDGETCORE"."KJASSISTANTREF" (
    "REFID"    numeric(10) NOT NULL,
    "REFCODE"  varchar(20),
    "REFNAME"  varchar(100),
    "ENABLED"  char(1)
);
INSERT INTO "BUDGETCORE"."KJASSISTANTREF" VALUES
    (1, '0101', '功能分类', '1'),
    (2, '0102', '经济分类', '1'),
    (3, '0201', '资金性质', '1'),
    (4, '0301', '项目', '0');

CREATE TABLE "BUDGETCORE"."KJBASEUNITACCOUNT" (
    "UNITCODE"  varchar(20) NOT NULL,
    "ACCOUNTNO" varchar(40),
    "BANKNAME"  varchar(100),
    "BALANCE"   numeric(16, 2)
);
INSERT INTO "BUDGETCORE"."KJBASEUNITACCOUNT" VALUES
    ('001001', '0012345678901', '中国工商银行市分行', 1250000.50),
    ('002001', '0098765432100', '中国农业银行城南支行', 86000.00),
    ('002002', '0055500011122', NULL, 0.00);

-- Further tables, so the lists have something to browse.
CREATE TABLE "BUDGETCORE"."GZ_SALARY" (
    "PERSONCODE" varchar(20) NOT NULL,
    "PERSONNAME" varchar(40),
    "UNITCODE"   varchar(20),
    "MONTHPAY"   numeric(12, 2),
    "PAYMONTH"   date
);
INSERT INTO "BUDGETCORE"."GZ_SALARY" VALUES
    ('0001', '张三', '001001', 6820.00, DATE '2024-01-31'),
    ('0002', '李四', '002001', 5930.50, DATE '2024-01-31'),
    ('0003', '王五', '002002', NULL, DATE '2024-01-31');

CREATE TABLE "LEDGERMAIN"."GL_VOUCHER" (
    "VOUCHERNO" varchar(20) NOT NULL,
    "SUMMARY"   varchar(200),
    "AMOUNT"    numeric(16, 2)
);
INSERT INTO "LEDGERMAIN"."GL_VOUCHER" VALUES
    ('记-0001', '拨付教育经费', 300000.00),
    ('记-0002', '支付办公用品费', 1520.30);
