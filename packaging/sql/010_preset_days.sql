-- Torquelink 2 central database, schema version 10: the presets of each day,
-- kept as the tightenings arrive, so that the preset choices under a date
-- filter (a month's: a million tightenings) are read from a few thousand
-- rows instead of every tightening of the range:
--   torque_preset_days  how many tightenings of each wrench at each station
--                       had each preset (with the wrench identity that
--                       names its unit) on each calendar day.
--
-- An administrator runs it after 005, as the owner of the tables:
--   psql -v ON_ERROR_STOP=1 --single-transaction -d torque -f 010_preset_days.sql
-- The program applies it itself, in one transaction, when its login may.
-- It reads the stored tightenings once (about a minute for 13.1 million on a
-- busy 2-core machine); stations wait for it.
--
-- As the summaries of 003 and 005, it stays exact because a tightening is
-- only added and the columns it counts never change. Whoever deletes
-- tightenings or changes their values by hand, as the owner, counts again
-- afterwards (the INSERT at the end of this file, after
-- DELETE FROM torque_preset_days; under
-- LOCK torque_tightenings IN SHARE ROW EXCLUSIVE MODE).

-- One row per wrench serial, first station, day, wrench identity and raw
-- preset. A tightening without a calendar date counts on the day
-- '-infinity' (a key column cannot be NULL), which no date range meets; a
-- wrench identity that is not known is -1, as in torque_reading_counts.
-- Its size follows the days and presets in use: 73,000 rows for the
-- benchmark's 13.1 million (200 stations, a year, one preset each).
CREATE TABLE torque_preset_days (
  wrench_serial text NOT NULL,
  first_station text NOT NULL,
  day date NOT NULL,
  unit_code integer NOT NULL,
  dev_model integer NOT NULL,
  dev_range integer NOT NULL,
  preset_torque_raw integer NOT NULL,
  tightenings bigint NOT NULL,
  PRIMARY KEY (wrench_serial, first_station, day, unit_code, dev_model, dev_range, preset_torque_raw)
);
CREATE INDEX torque_preset_days_day ON torque_preset_days (day);

-- Adds what one INSERT or COPY added, one grouped statement per statement,
-- in key order (two stations adding at once lock rows in the same order),
-- with the rights of the schema's owner and a fixed search path, as the
-- triggers of 003 and 005.
CREATE FUNCTION torque_preset_days_add() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  INSERT INTO torque_preset_days AS p (wrench_serial, first_station, day, unit_code, dev_model, dev_range,
                                       preset_torque_raw, tightenings)
  SELECT n.wrench_serial, n.first_station, coalesce(n.tightened_at::date, '-infinity'::date), n.unit_code,
         coalesce(n.dev_model, -1), coalesce(n.dev_range, -1), n.preset_torque_raw, count(*)
    FROM added n
   GROUP BY 1, 2, 3, 4, 5, 6, 7
   ORDER BY 1, 2, 3, 4, 5, 6, 7
  ON CONFLICT (wrench_serial, first_station, day, unit_code, dev_model, dev_range, preset_torque_raw)
    DO UPDATE SET tightenings = p.tightenings + excluded.tightenings;
  RETURN NULL;
END
$$;
DO $$
BEGIN
  EXECUTE format('ALTER FUNCTION torque_preset_days_add() SET search_path = %I, pg_temp', current_schema());
END
$$;
REVOKE ALL ON FUNCTION torque_preset_days_add() FROM PUBLIC;

-- Made before the stored tightenings are summed: each is summed exactly
-- once, here or by the trigger.
CREATE TRIGGER torque_tightenings_preset_days AFTER INSERT ON torque_tightenings
  REFERENCING NEW TABLE AS added
  FOR EACH STATEMENT EXECUTE FUNCTION torque_preset_days_add();

SET LOCAL work_mem = '256MB';
INSERT INTO torque_preset_days (wrench_serial, first_station, day, unit_code, dev_model, dev_range,
                                preset_torque_raw, tightenings)
SELECT wrench_serial, first_station, coalesce(tightened_at::date, '-infinity'::date), unit_code,
       coalesce(dev_model, -1), coalesce(dev_range, -1), preset_torque_raw, count(*)
  FROM torque_tightenings
 GROUP BY 1, 2, 3, 4, 5, 6, 7;

ANALYZE torque_preset_days;

REVOKE ALL ON torque_preset_days FROM PUBLIC;
GRANT SELECT ON torque_preset_days TO tl2_station, tl2_viewer;

INSERT INTO torque_schema_version (version) VALUES (10);
