-- Site database, full layout, for SQLite and PostgreSQL.
-- The layout after the loop set-up's schema upgrade: device carries gate_up,
-- device_type, special_out and the eight printer columns; tickinv carries takerid,
-- online and tran_id ([U] marks the columns that the upgrade adds).
-- Portable subset: INTEGER, NUMERIC, VARCHAR(n), TIMESTAMP, TIME, DATE; flags are
-- INTEGER 0/1; unquoted lower-case names. Seed times as 'hh:mm:ss', timestamps as
-- 'yyyy-mm-dd hh:mm:ss'.
-- SQLite connections need the project's now()/curdate() extension (LoadExt=...);
-- a PostgreSQL server runs in the controller's time zone.
-- Statements end with ";"; comments run from "--" to the end of the line.
CREATE TABLE loop (
  id          INTEGER NOT NULL PRIMARY KEY,
  name        VARCHAR(64),            -- lower-cased computer name, or POE/POF in any case
  enabled     INTEGER DEFAULT 0,
  port        INTEGER DEFAULT 0,
  rfmodem     INTEGER DEFAULT 0,
  lastupdate  TIMESTAMP               -- heartbeat, written {fn now()}
);
CREATE TABLE device (
  id             INTEGER NOT NULL PRIMARY KEY,
  loop_id        INTEGER NOT NULL,
  addr_ess       INTEGER NOT NULL,
  name           VARCHAR(40),
  msg_id         INTEGER DEFAULT 0,
  dir_ection     INTEGER DEFAULT 0,   -- 0 none, 1 entry, 2 exit, 3 neither
  no_path        INTEGER DEFAULT 0,
  debit_flag     INTEGER DEFAULT 0,
  open_pulse     NUMERIC(8,2) DEFAULT 0,
  lot_id         INTEGER DEFAULT 0,
  count1         INTEGER DEFAULT 0,
  count2         INTEGER DEFAULT 0,
  count3         INTEGER DEFAULT 0,
  count4         INTEGER DEFAULT 0,
  count5         INTEGER DEFAULT 0,
  count_soft     INTEGER DEFAULT 0,
  lf_enabled     INTEGER DEFAULT 0,
  lf_output      INTEGER DEFAULT 0,
  lf_sign        INTEGER DEFAULT 0,
  lf_output_flag INTEGER DEFAULT 0,
  lf_sign_flag   INTEGER DEFAULT 0,
  online_flag    INTEGER DEFAULT 0,
  perm_open      INTEGER DEFAULT 0,
  open_flag      INTEGER DEFAULT 0,
  remote_user    VARCHAR(40),
  remote_ip      VARCHAR(45),
  door_input     INTEGER DEFAULT 0,
  ajar_timer     INTEGER DEFAULT 0,
  ajar_output    INTEGER DEFAULT 0,
  fire_input     INTEGER DEFAULT 0,
  door_ajar      INTEGER DEFAULT 0,
  alarm_ack      INTEGER DEFAULT 0,
  fire_flag      INTEGER DEFAULT 0,
  gate_up        INTEGER,            -- [U]
  ptr_paper      INTEGER,            -- [U]
  ptr_hdwr       INTEGER,            -- [U]
  ptr_fail       INTEGER,            -- [U]
  ptr_stat       INTEGER,            -- [U]
  ptr_paper2     INTEGER,            -- [U]
  ptr_hdwr2      INTEGER,            -- [U]
  ptr_fail2      INTEGER,            -- [U]
  ptr_stat2      INTEGER,            -- [U]
  device_type    INTEGER,            -- [U]  0 card reader, 1 ticket spitter, 2 barcode exit
  special_out    INTEGER             -- [U]
);
CREATE INDEX device_loop_addr ON device (loop_id, addr_ess);
CREATE TABLE messages (
  id          INTEGER NOT NULL PRIMARY KEY,
  idle        VARCHAR(255),
  gateup      VARCHAR(255),
  accepted    VARCHAR(255),
  not_on_file VARCHAR(255),
  access      VARCHAR(255),
  inac_tive   VARCHAR(255),
  passback    VARCHAR(255),
  max_group   VARCHAR(255),
  not_on_path VARCHAR(255)
);
CREATE TABLE card (
  number           NUMERIC NOT NULL PRIMARY KEY,
  type_id          INTEGER DEFAULT 0,
  first_name       VARCHAR(40),
  last_name        VARCHAR(40),
  str_eet          VARCHAR(60),
  misc_1           VARCHAR(40),
  misc_2           VARCHAR(40),
  misc_3           VARCHAR(40),
  misc_4           VARCHAR(40),
  in_lot           INTEGER DEFAULT 0,
  trans_dt         TIMESTAMP,
  in_gate          INTEGER DEFAULT -1,
  group_id         INTEGER DEFAULT 0,
  debit_left       INTEGER DEFAULT 0,
  debit_date       TIMESTAMP,
  debit_reset_date TIMESTAMP,
  date_set         INTEGER DEFAULT 0,
  start_dt         TIMESTAMP,
  exp_iry          TIMESTAMP,
  prev_strt        TIMESTAMP,
  prev_exp         TIMESTAMP,
  space_no         INTEGER DEFAULT 0
);
CREATE TABLE card_type (
  id                   INTEGER NOT NULL PRIMARY KEY,
  access_level_id      INTEGER DEFAULT 0,
  days                 INTEGER DEFAULT 0,
  debit_time_limit     INTEGER DEFAULT 0,
  pathway_id           INTEGER DEFAULT 0,
  uses                 INTEGER DEFAULT 0,
  msg_id               INTEGER DEFAULT 0,
  global_expiry        INTEGER DEFAULT 0,
  first_use_flg        INTEGER DEFAULT 0,
  debit_flg            INTEGER DEFAULT 0,
  debit_reset_flag     INTEGER DEFAULT 0,
  no_expiry_flg        INTEGER DEFAULT 0,
  debit_time_limit_flg INTEGER DEFAULT 0,
  ignore_passback      INTEGER DEFAULT 0,
  date_set             INTEGER DEFAULT 0,
  start_dt             TIMESTAMP,
  exp_iry              TIMESTAMP,
  prev_strt            TIMESTAMP,
  prev_exp             TIMESTAMP
);
CREATE TABLE card_pool (
  id        INTEGER NOT NULL PRIMARY KEY,
  max_inlot INTEGER DEFAULT 0,
  cur_inlot INTEGER DEFAULT 0
);
CREATE TABLE a_l_range (
  id              INTEGER NOT NULL PRIMARY KEY,
  access_level_id INTEGER NOT NULL,
  day_1 INTEGER DEFAULT 0, day_2 INTEGER DEFAULT 0, day_3 INTEGER DEFAULT 0,
  day_4 INTEGER DEFAULT 0, day_5 INTEGER DEFAULT 0, day_6 INTEGER DEFAULT 0,
  day_7 INTEGER DEFAULT 0, day_8 INTEGER DEFAULT 0, day_9 INTEGER DEFAULT 0,
  start_time      TIME,               -- 'hh:mm:ss'
  end_time        TIME
);
CREATE TABLE a_l_range_device (
  a_l_range_id INTEGER NOT NULL,
  device_id    INTEGER NOT NULL
);
CREATE TABLE holiday (
  holi_day DATE NOT NULL,             -- pure date, compared with = 'yyyy-mm-dd'
  tab_num  INTEGER DEFAULT 1          -- 0 no holiday, 2 day index 9, other 8
);
CREATE TABLE pathway_ft (
  pathway_id  INTEGER NOT NULL,
  from_device INTEGER NOT NULL,
  to_device   INTEGER NOT NULL,
  time_limit  INTEGER DEFAULT 0       -- minutes
);
CREATE TABLE settings (                -- one row; the start-up inserts (reset_halvexsql) only
  stup_pbrst         INTEGER DEFAULT 0,
  soft_pb            INTEGER DEFAULT 0,
  soft_group         INTEGER DEFAULT 0,
  soft_path          INTEGER DEFAULT 0,
  auto_reset         INTEGER DEFAULT 0,
  auto_reset_group   INTEGER DEFAULT 0,
  auto_reset_pathway INTEGER DEFAULT 0,
  auto_now           INTEGER DEFAULT 0,
  auto_now_grp       INTEGER DEFAULT 0,
  reset_time         TIME,
  reset_halvexsql    INTEGER DEFAULT 0
);
CREATE TABLE trans (                   -- written only; manual opens leave card_no, mem_flag NULL
  card_no     NUMERIC,
  dat_e       TIMESTAMP,
  device_id   INTEGER,
  error_code  INTEGER,
  error_desc  VARCHAR(40),
  cardno      NUMERIC,
  device_name VARCHAR(80),
  first_name  VARCHAR(80),
  last_name   VARCHAR(100),
  mem_flag    INTEGER
);
CREATE TABLE tickinv (                 -- everything nullable: the exit check inserts without ticket etc.
  barcode  VARCHAR(32),
  ticket   INTEGER,
  issuerid INTEGER,                   -- NULL is a matching rule ("issuerid is null")
  status   INTEGER DEFAULT 0,         -- 0 issued, 1 used, 2 backed out
  security INTEGER,
  in_date  TIMESTAMP,
  out_date TIMESTAMP,
  l_date   TIMESTAMP,
  takerid  INTEGER,                   -- [U]
  online   INTEGER,                   -- [U]
  tran_id  INTEGER                    -- [U] never written by the service
);
CREATE INDEX tickinv_barcode ON tickinv (barcode);
CREATE TABLE lot (
  id             INTEGER NOT NULL PRIMARY KEY,
  lot_count      INTEGER DEFAULT 0,
  max_capacity   INTEGER DEFAULT 0,
  auto_r_count   INTEGER DEFAULT 0,
  auto_r_time    TIME,
  reset_amt      INTEGER DEFAULT 0,
  cnt_reset_flag INTEGER DEFAULT 0,
  cnt_reset_time TIME,
  cnt_reset_amt  INTEGER DEFAULT 0
);
CREATE TABLE counters (
  id     INTEGER NOT NULL PRIMARY KEY,
  lot_id INTEGER NOT NULL
);
CREATE TABLE counter_item (            -- must NOT have a lot_id column (c.*,k.lot_id)
  device_id INTEGER NOT NULL,
  input     INTEGER NOT NULL,         -- 2..6 reader counters 1..5, 7 passages/soft counts
  cntr_id   INTEGER NOT NULL,
  chg_lot   INTEGER DEFAULT 0         -- 1 add, 2 subtract
);
CREATE TABLE spots (
  number INTEGER NOT NULL PRIMARY KEY,
  floor  INTEGER DEFAULT 0
);
CREATE TABLE gateoc (
  device_id  INTEGER NOT NULL,
  dayofweek  INTEGER NOT NULL,        -- 1 Monday .. 7 Sunday, 8/9 holidays
  start_time TIME,
  end_time   TIME
);
