-- Torquelink 2 central database, schema version 3: how many tightenings each
-- wrench of each station made in each hour, kept as they arrive, so that the
-- all-stations view counts a match of millions (and its hours, for jumps)
-- from a few thousand rows instead of scanning every tightening.
--
-- An administrator runs it after 002, as the owner of the tables:
--   psql -v ON_ERROR_STOP=1 --single-transaction -d torque -f 003_hour_counts.sql
-- The program applies it itself, in one transaction, when its login may.
-- It counts the stored tightenings once (about a minute for 13.1 million on
-- a busy 2-core machine); stations wait for it.
--
-- The counts stay exact because a tightening is only ever added: no role has
-- DELETE on torque_tightenings, and stations may UPDATE only the note and its
-- stamps (see 001). The schema's owner (or a superuser) could still delete
-- tightenings or change their time, station or serial by hand; whoever does
-- must count again afterwards:
--   BEGIN; LOCK torque_tightenings IN SHARE ROW EXCLUSIVE MODE;
--   DELETE FROM torque_hour_counts;
--   INSERT INTO torque_hour_counts SELECT wrench_serial, first_station,
--     coalesce(date_trunc('hour', tightened_at), '-infinity'), count(*)
--     FROM torque_tightenings GROUP BY 1, 2, 3;
--   COMMIT;

-- One row per wrench serial, first station and hour of tightened_at. The
-- tightenings without a calendar date (tightened_at NULL) count in the hour
-- '-infinity', where the table's order puts them too: a key column cannot
-- be NULL, and this key is the primary key, led by wrench_serial as every
-- key of the schema. station_part is not needed: the reads' filters name a
-- serial ('' for the unnamed wrenches of every station) and a first station,
-- never the part.
CREATE TABLE torque_hour_counts (
  wrench_serial text NOT NULL,
  first_station text NOT NULL,
  hour timestamp NOT NULL,
  tightenings bigint NOT NULL,
  PRIMARY KEY (wrench_serial, first_station, hour)
);
-- A range of dates reads its hours alone, a station its own rows (a wrench
-- reads the primary key).
CREATE INDEX torque_hour_counts_hour ON torque_hour_counts (hour) INCLUDE (wrench_serial, first_station, tightenings);
CREATE INDEX torque_hour_counts_station ON torque_hour_counts (first_station, hour) INCLUDE (tightenings);

-- Adds the counts of the tightenings one INSERT or COPY added: one grouped
-- statement per statement, whatever its number of rows. Rows an INSERT
-- skipped (ON CONFLICT DO NOTHING) or turned into an update (ON CONFLICT DO
-- UPDATE) are not in the transition table, so a tightening sent twice counts
-- once. The counts are added in key order, so that two stations adding to
-- the same rows at once lock them in the same order (no deadlock). It runs
-- with the rights of the schema's owner: stations need no right on the
-- counts, and its search path is fixed (pg_temp last) so that no temporary
-- table of a caller can stand in for the counts.
CREATE FUNCTION torque_hour_counts_add() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  INSERT INTO torque_hour_counts AS h (wrench_serial, first_station, hour, tightenings)
  SELECT n.wrench_serial, n.first_station, coalesce(date_trunc('hour', n.tightened_at), '-infinity'::timestamp),
         count(*)
    FROM added n
   GROUP BY 1, 2, 3
   ORDER BY 1, 2, 3
  ON CONFLICT (wrench_serial, first_station, hour) DO UPDATE SET tightenings = h.tightenings + excluded.tightenings;
  RETURN NULL;
END
$$;
DO $$
BEGIN
  EXECUTE format('ALTER FUNCTION torque_hour_counts_add() SET search_path = %I, pg_temp', current_schema());
END
$$;
REVOKE ALL ON FUNCTION torque_hour_counts_add() FROM PUBLIC;

-- Made before the stored tightenings are counted: the trigger's lock waits
-- for every station's open insert and holds back new ones until this
-- transaction ends, so each tightening is counted exactly once, here or by
-- the trigger.
CREATE TRIGGER torque_tightenings_counted AFTER INSERT ON torque_tightenings
  REFERENCING NEW TABLE AS added
  FOR EACH STATEMENT EXECUTE FUNCTION torque_hour_counts_add();

SET LOCAL work_mem = '256MB';
INSERT INTO torque_hour_counts (wrench_serial, first_station, hour, tightenings)
SELECT wrench_serial, first_station, coalesce(date_trunc('hour', tightened_at), '-infinity'::timestamp), count(*)
  FROM torque_tightenings
 GROUP BY 1, 2, 3;

ANALYZE torque_hour_counts;

REVOKE ALL ON torque_hour_counts FROM PUBLIC;
GRANT SELECT ON torque_hour_counts TO tl2_station, tl2_viewer;

INSERT INTO torque_schema_version (version) VALUES (3);
