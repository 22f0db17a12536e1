-- The auction tables as the embedded (SQLite) database holds them.
-- aucmeat, aucperson and auccommon come from the market's shared database; auctag and
-- auclogtag are written by the stations.

create table aucmeat (
    online_cd  integer     not null,   -- office code
    kill_ymd   varchar(10) not null,   -- slaughter date YYYY-MM-DD
    animal_cd  varchar(1)  not null,   -- 1 cattle, 2 pig
    receive_no integer     not null,   -- receive number
    mt_no      integer     not null,   -- carcass number
    io_gb      varchar(2),             -- classification; 32 is outside the day's work
    donpi      varchar(1),             -- pig skin type: 1 skinned, 2 scalded
    kind_cd    varchar(2),             -- cattle breed code (auccommon group 18)
    sex_cd     varchar(1),             -- cattle sex code (auccommon group 12)
    primary key (online_cd, kill_ymd, animal_cd, mt_no, receive_no)
);
create index aucmeat_rv on aucmeat (online_cd, kill_ymd, animal_cd, receive_no, mt_no);

create table auctag (
    online_cd  integer     not null,
    tag_no     varchar(11) not null,
    kill_ymd   varchar(10),            -- NULL once the binding is cleared
    animal_cd  varchar(1),
    receive_no integer,
    mt_no      integer,
    lr_gb      varchar(1),             -- 1 left (and every pig), 2 right
    weight     numeric(9, 1),
    trans_dt   datetime,
    trans_gb   varchar(1),
    oper_dt    datetime,
    oper_nm    varchar(40),
    input_gb   varchar(1),
    true_mt_no integer,
    err_text   varchar(100)
);
-- One row per office and tag: two stations binding the same new tag at once cannot leave two rows.
create unique index auctag_tag on auctag (online_cd, tag_no);
create index auctag_mt on auctag (online_cd, kill_ymd, animal_cd, mt_no, lr_gb);
create index auctag_rv on auctag (online_cd, kill_ymd, animal_cd, receive_no, mt_no);
-- One live binding per carcass half: a second station that binds the same carcass half of the
-- day is refused (a cleared binding, kill_ymd NULL, never conflicts).
create unique index auctag_live on auctag (online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb)
    where kill_ymd is not null;

create table auclogtag (
    online_cd  integer     not null,
    tag_no     varchar(11) not null,
    trans_dt   datetime,
    kill_ymd   varchar(10),
    mt_no      integer,
    receive_no integer,
    animal_cd  varchar(1),
    lr_gb      varchar(1),
    oper_id    varchar(20),
    input_gb   varchar(1),
    log_gb     varchar(1),
    true_mt_no integer,
    err_text   varchar(100)
);
create index auclogtag_tag on auclogtag (online_cd, tag_no);

create table aucperson (
    per_cd    varchar(20) not null primary key,  -- user number
    per_nm    varchar(40),                       -- user name
    per_sec   varchar(40),                       -- password, as the market's database stores it
    per_class varchar(2)
);

create table auccommon (
    main_cd varchar(4)  not null,   -- code group: 18 breed, 12 sex
    sub_cd  varchar(4)  not null,
    desc1   varchar(40),
    primary key (main_cd, sub_cd)
);
