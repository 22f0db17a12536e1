-- One live binding per carcass half on the market's SQL Server: run once, with sqlcmd or
-- SQL Server Management Studio, in the auction database, before the stations of this version
-- go on line (and before two stations work one day). It first lists the carcass halves that
-- hold more than one live binding (on any day); while there are any it stops without changing
-- anything, so the administrator can clear the wrong ones (set kill_ymd, receive_no and mt_no
-- of the wrong tag's row to NULL) and run it again. Then it creates the filtered unique index
-- that refuses a second live binding; a cleared binding (kill_ymd NULL) never conflicts.
--
-- A filtered index needs the ANSI settings that ODBC and OLE DB clients use by default
-- (ANSI_NULLS, ANSI_PADDING, ANSI_WARNINGS, CONCAT_NULL_YIELDS_NULL, QUOTED_IDENTIFIER ON,
-- NUMERIC_ROUNDABORT OFF) in every session that writes auctag; a program that writes auctag
-- with other settings gets an error from SQL Server once the index exists.
--
--   sqlcmd -S SERVER -d auction -U USER -i sqlserver_live_binding.sql
SET ANSI_NULLS ON;
SET QUOTED_IDENTIFIER ON;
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
