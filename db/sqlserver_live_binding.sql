-- One live binding per carcass half, and one row per tag, on the market's SQL Server: run once,
-- with sqlcmd or SQL Server Management Studio, in the auction database, before the stations of
-- this version go on line (and before two stations work one day). Each part first lists the
-- rows that stand in the key's way; while there are any it stops without changing anything,
-- so the administrator can clear the wrong ones and run the script again (a part already done
-- is passed over; the parts stand apart, so one that stops does not stop the other):
--   1. auctag_live, a filtered unique index: one live binding per carcass half (a cleared
--      binding, kill_ymd NULL, never conflicts). In the way: carcass halves with more than one
--      live binding, on any day. Clear the wrong tag's binding: set its kill_ymd, receive_no
--      and mt_no to NULL.
--   2. auctag_tag, a unique index on (online_cd, tag_no): one row per office and tag, as the
--      stations keep it (a tag is re-bound in its row, never inserted twice). In the way: tags
--      with more than one row (rows of older programs, or of two stations that read one new
--      tag at the same moment). Keep the row that binds the tag now and delete the others, or
--      change their tag_no; the audit rows (auclogtag) keep the history either way.
-- Without these keys the stations still never bind one half twice (each registration locks the
-- carcass first) and a tag with several rows is still registered (the first is re-bound, the
-- others cleared); the keys make the database itself refuse what a program that does not take
-- those locks would write.
--
-- The session settings. A filtered index is kept up only by statements run with ANSI_NULLS,
-- ANSI_PADDING, ANSI_WARNINGS, ARITHABORT, CONCAT_NULL_YIELDS_NULL and QUOTED_IDENTIFIER ON and
-- NUMERIC_ROUNDABORT OFF (ARITHABORT follows ANSI_WARNINGS from compatibility level 90 on).
-- ODBC and OLE DB clients (FreeTDS's ODBC driver, the stations, Management Studio, sqlcmd) set
-- them so by default. Once auctag_live exists, every insert, update or delete on auctag run
-- with another setting fails with error 1934 ("... failed because the following SET options
-- have incorrect settings: 'QUOTED_IDENTIFIER'"): check the market's other programs that write
-- auctag (the weighing and transfer programs, DB-Library or BDE clients, jobs and triggers
-- created with QUOTED_IDENTIFIER OFF, scripts run with `sqlcmd -I` missing or `osql`) before
-- running part 1, and make them set these options. auctag_tag is an ordinary unique index and
-- needs no particular setting; a program that inserts a second row for a tag gets error 2601.
--
--   sqlcmd -S SERVER -d auction -U USER -i sqlserver_live_binding.sql
SET ANSI_NULLS, ANSI_PADDING, ANSI_WARNINGS, ARITHABORT, CONCAT_NULL_YIELDS_NULL, QUOTED_IDENTIFIER ON;
SET NUMERIC_ROUNDABORT OFF;
SET NOCOUNT ON;
GO

IF EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'auctag_live' AND object_id = OBJECT_ID('auctag'))
BEGIN
    PRINT 'auctag_live exists already: nothing to do.';
    SET NOEXEC ON;
END
GO

-- Carcass halves with more than one live binding, with their tags.
SELECT t.online_cd, t.kill_ymd, t.animal_cd, t.receive_no, t.mt_no, t.lr_gb, t.tag_no, t.oper_dt, t.oper_nm
FROM auctag t
JOIN (SELECT online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb
      FROM auctag
      WHERE kill_ymd IS NOT NULL
      GROUP BY online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb
      HAVING COUNT(*) > 1) d
  ON d.online_cd = t.online_cd AND d.kill_ymd = t.kill_ymd AND d.animal_cd = t.animal_cd
 AND d.receive_no = t.receive_no AND d.mt_no = t.mt_no AND d.lr_gb = t.lr_gb
ORDER BY t.online_cd, t.kill_ymd, t.animal_cd, t.receive_no, t.mt_no, t.lr_gb, t.oper_dt;

IF EXISTS (SELECT 1 FROM auctag
           WHERE kill_ymd IS NOT NULL
           GROUP BY online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb
           HAVING COUNT(*) > 1)
BEGIN
    RAISERROR('Carcass halves with more than one live binding are listed above: clear the wrong ones and run this script again. No index was created.', 16, 1);
    SET NOEXEC ON;
END
GO

CREATE UNIQUE NONCLUSTERED INDEX auctag_live
    ON auctag (online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb)
    WHERE kill_ymd IS NOT NULL;
PRINT 'auctag_live created: a second live binding of one carcass half is refused.';
GO

SET NOEXEC OFF;
GO

IF EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'auctag_tag' AND object_id = OBJECT_ID('auctag'))
BEGIN
    PRINT 'auctag_tag exists already: nothing to do.';
    SET NOEXEC ON;
END
GO

-- Tags with more than one row, with where each row binds them (a cleared row has no kill_ymd).
SELECT t.online_cd, t.tag_no, t.kill_ymd, t.animal_cd, t.receive_no, t.mt_no, t.lr_gb, t.oper_dt, t.oper_nm
FROM auctag t
JOIN (SELECT online_cd, tag_no
      FROM auctag
      GROUP BY online_cd, tag_no
      HAVING COUNT(*) > 1) d
  ON d.online_cd = t.online_cd AND d.tag_no = t.tag_no
ORDER BY t.online_cd, t.tag_no, t.kill_ymd DESC, t.oper_dt DESC;

IF EXISTS (SELECT 1 FROM auctag GROUP BY online_cd, tag_no HAVING COUNT(*) > 1)
BEGIN
    RAISERROR('Tags with more than one row are listed above: keep the row that binds each tag now, remove the others and run this script again. No index was created.', 16, 1);
    SET NOEXEC ON;
END
GO

CREATE UNIQUE NONCLUSTERED INDEX auctag_tag
    ON auctag (online_cd, tag_no);
PRINT 'auctag_tag created: a second row for one tag is refused.';
GO

SET NOEXEC OFF;
GO
