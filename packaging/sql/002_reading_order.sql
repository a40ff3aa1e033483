-- Torquelink 2 central database, schema version 2: the indexes of the
-- all-stations reads (the program's table of every station's tightenings).
--
-- An administrator runs it after 001, as the owner of the tables:
--   psql -v ON_ERROR_STOP=1 --single-transaction -d torque -f 002_reading_order.sql
-- The program applies it itself, in one transaction, when its login may.
-- On a large table the indexes take a while to build (4 minutes for 13.1
-- million tightenings on a busy 2-core machine); stations wait for it.
--
-- The reads list tightenings newest first, then by key:
--   coalesce(tightened_at, '-infinity') DESC, wrench_serial, station_part, record_key
-- a total order, so that pages are read by key (from the key of a row met
-- before) instead of by a long OFFSET. Records without a calendar date
-- (tightened_at NULL) sort last as '-infinity'. These are plain indexes
-- for reading; every key and unique index stays led by wrench_serial.

SET LOCAL maintenance_work_mem = '256MB';

-- The order itself, carrying the columns that the filters, the verdicts and
-- the statistics read: counts, pages' keys and statistics over millions of
-- tightenings are read from this index alone (an index-only scan), without
-- visiting the rows.
CREATE INDEX torque_tightenings_newest ON torque_tightenings
  ((coalesce(tightened_at, '-infinity'::timestamp)) DESC, wrench_serial, station_part, record_key)
  INCLUDE (tightened_at, first_station, unit_code, dev_model, dev_range, mode_code,
           preset_torque_raw, actual_torque_raw, preset_angle_raw, actual_angle_raw);

-- The same order within one station and within one wrench (the station and
-- serial filters): a few pages of such a filter are read at once, however
-- many tightenings other stations have.
CREATE INDEX torque_tightenings_station_newest ON torque_tightenings
  (first_station, (coalesce(tightened_at, '-infinity'::timestamp)) DESC, wrench_serial, station_part, record_key)
  INCLUDE (tightened_at);
CREATE INDEX torque_tightenings_serial_newest ON torque_tightenings
  (wrench_serial, (coalesce(tightened_at, '-infinity'::timestamp)) DESC, station_part, record_key)
  INCLUDE (tightened_at);

-- The planner's statistics of the indexes' expression, without which it
-- guesses how many rows a date range holds.
ANALYZE torque_tightenings;

-- Reading a day of torque_records (36,000 of 13.1 million rows) by the
-- time index in order took a fraction of the time of the plan PostgreSQL
-- chose with its default cost of a random page (4): a bitmap scan, parallel
-- workers and a sort that spilled to disk. The tables of a QA server live in
-- memory or on SSD, where a random page costs little more than a sequential
-- one.
DO $$
BEGIN
  EXECUTE format('ALTER DATABASE %I SET random_page_cost = 1.1', current_database());
END
$$;

INSERT INTO torque_schema_version (version) VALUES (2);
