-- Torquelink 2 central database, schema version 1: the tightenings of every
-- station, their notes and per-station hidden marks, the view torque_records,
-- and the rights of the station and viewer roles.
--
-- An administrator runs it once, as the owner of the database (a role with
-- CREATEROLE the first time, so that the two group roles can be made):
--   psql -v ON_ERROR_STOP=1 --single-transaction -d torque -f 001_torque_records.sql
-- The program applies it itself, in one transaction, when its login may.
--
-- Every primary key and unique index starts with wrench_serial, so that the
-- tables can be distributed by it (Citus) when one server is outgrown.

DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'tl2_station') THEN
    CREATE ROLE tl2_station NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'tl2_viewer') THEN
    CREATE ROLE tl2_viewer NOLOGIN;
  END IF;
END
$$;

CREATE TABLE torque_schema_version (
  version integer PRIMARY KEY,
  applied_at timestamptz NOT NULL DEFAULT now(),
  applied_by name NOT NULL DEFAULT current_user
);

-- Station names and the login that first used each. A station writes only in
-- its own name: every note and hidden mark names a station of its login.
CREATE TABLE torque_stations (
  station text PRIMARY KEY CHECK (station <> '' AND length(station) <= 200),
  login name NOT NULL DEFAULT current_user,
  first_seen timestamptz NOT NULL DEFAULT now()
);

-- One row per tightening. station_part is '' for a wrench with a serial; a
-- wrench without one is kept apart per station (its uploading station), so
-- that two unnamed wrenches never merge.
CREATE TABLE torque_tightenings (
  wrench_serial text NOT NULL,
  station_part text NOT NULL,
  record_key text NOT NULL,
  -- the decoded values, as the wrench recorded them
  rec_year integer NOT NULL,
  rec_month integer NOT NULL,
  rec_day integer NOT NULL,
  rec_hour integer NOT NULL,
  rec_minute integer NOT NULL,
  rec_second integer NOT NULL,
  mode_code integer NOT NULL,
  unit_code integer NOT NULL,
  preset_torque_raw integer NOT NULL,
  actual_torque_raw integer NOT NULL,
  preset_angle_raw integer NOT NULL,
  actual_angle_raw integer NOT NULL,
  angle_torque_raw integer NOT NULL,
  -- the wrench's local date and time; NULL when its fields are no calendar date
  tightened_at timestamp,
  -- the wrench identity stamped on the record at upload
  dev_model integer,
  dev_range integer,
  dev_min_percent integer,
  -- who sent it first, with the station's offset from UTC at that moment
  first_station text NOT NULL REFERENCES torque_stations (station),
  first_utc_offset_minutes integer NOT NULL,
  uploaded_at timestamptz NOT NULL DEFAULT now(),
  -- the note, when it last changed (by the clock of the station that changed
  -- it) and which station changed it
  note text NOT NULL DEFAULT '',
  note_changed_at timestamptz,
  note_station text REFERENCES torque_stations (station),
  -- the stations whose hidden mark is set, sorted, NULL when none: kept by
  -- the triggers on torque_hidden_marks, so that reading torque_records
  -- looks up no mark per row
  hidden_by text[],
  PRIMARY KEY (wrench_serial, station_part, record_key),
  CHECK (station_part = '' OR wrench_serial = '')
);
CREATE INDEX torque_tightenings_time ON torque_tightenings (tightened_at);

-- Per station, whether it hides the tightening, and since when. A restore
-- clears the mark (hidden false); a row is never removed by a station.
CREATE TABLE torque_hidden_marks (
  wrench_serial text NOT NULL,
  station_part text NOT NULL,
  record_key text NOT NULL,
  station text NOT NULL REFERENCES torque_stations (station),
  hidden boolean NOT NULL,
  changed_at timestamptz NOT NULL,
  PRIMARY KEY (wrench_serial, station_part, record_key, station),
  FOREIGN KEY (wrench_serial, station_part, record_key)
    REFERENCES torque_tightenings (wrench_serial, station_part, record_key)
);

-- The sorted stations of `stations` with `station` taken out, and put back
-- when `hidden`; NULL when none is left.
CREATE FUNCTION torque_hidden_with(stations text[], station text, hidden boolean) RETURNS text[]
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT array_agg(s ORDER BY s)
    FROM (SELECT s FROM unnest(stations) s WHERE s <> station
          UNION ALL SELECT station WHERE hidden) kept
$$;

-- Carries a mark's change to the tightening's hidden_by. The update computes
-- the new array from the row as it is when locked, so that two stations
-- hiding the same tightening at once both stay in it. It runs with the
-- rights of the schema's owner: stations may not write hidden_by themselves.
CREATE FUNCTION torque_hidden_marks_changed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
BEGIN
  IF TG_OP IN ('UPDATE', 'DELETE') THEN
    UPDATE torque_tightenings t SET hidden_by = torque_hidden_with(t.hidden_by, OLD.station, false)
     WHERE t.wrench_serial = OLD.wrench_serial AND t.station_part = OLD.station_part
       AND t.record_key = OLD.record_key;
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') THEN
    UPDATE torque_tightenings t SET hidden_by = torque_hidden_with(t.hidden_by, NEW.station, NEW.hidden)
     WHERE t.wrench_serial = NEW.wrench_serial AND t.station_part = NEW.station_part
       AND t.record_key = NEW.record_key;
  END IF;
  RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION torque_hidden_marks_changed() FROM PUBLIC;

CREATE TRIGGER torque_hidden_marks_added AFTER INSERT ON torque_hidden_marks
  FOR EACH ROW WHEN (NEW.hidden) EXECUTE FUNCTION torque_hidden_marks_changed();
CREATE TRIGGER torque_hidden_marks_updated AFTER UPDATE ON torque_hidden_marks
  FOR EACH ROW WHEN (OLD.hidden IS DISTINCT FROM NEW.hidden OR OLD.station IS DISTINCT FROM NEW.station
                     OR OLD.wrench_serial IS DISTINCT FROM NEW.wrench_serial
                     OR OLD.station_part IS DISTINCT FROM NEW.station_part
                     OR OLD.record_key IS DISTINCT FROM NEW.record_key)
  EXECUTE FUNCTION torque_hidden_marks_changed();
CREATE TRIGGER torque_hidden_marks_removed AFTER DELETE ON torque_hidden_marks
  FOR EACH ROW WHEN (OLD.hidden) EXECUTE FUNCTION torque_hidden_marks_changed();

-- ---- Values as the records table shows them ----

CREATE FUNCTION torque_is_cnm(model integer, range_top integer) RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT coalesce(model = 10 OR (model = 1 AND coalesce(range_top, 0) NOT IN (4, 10)), false)
$$;

-- Decimal places of a raw torque for a unit code and a wrench identity.
CREATE FUNCTION torque_decimals(unit_code integer, model integer, range_top integer) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE
    WHEN unit_code IS NULL OR unit_code NOT BETWEEN 0 AND 3 THEN 2
    WHEN torque_is_cnm(model, range_top) THEN (ARRAY[1, 2, 2, 2])[unit_code + 1]
    WHEN model IN (0, 1, 11) OR coalesce(range_top, 0) <= 60 THEN (ARRAY[2, 1, 1, 2])[unit_code + 1]
    WHEN range_top < 1000 THEN (ARRAY[1, 0, 0, 1])[unit_code + 1]
    WHEN range_top < 1500 THEN (ARRAY[0, 1, 0, 1])[unit_code + 1]
    ELSE (ARRAY[0, 1, 0, 0])[unit_code + 1]
  END
$$;

CREATE FUNCTION torque_unit_name(unit_code integer, model integer, range_top integer) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE unit_code
    WHEN 0 THEN CASE WHEN torque_is_cnm(model, range_top) THEN 'cNm' ELSE 'N.m' END
    WHEN 1 THEN CASE WHEN coalesce(range_top, 0) >= 1000 AND NOT torque_is_cnm(model, range_top)
                THEN 'kg.m' ELSE 'kg.cm' END
    WHEN 2 THEN 'lb.in'
    WHEN 3 THEN 'lb.ft'
    ELSE '?'
  END
$$;

-- A raw torque as a number with the wrench's decimal places; Err (65535) is
-- NULL. Multiplying by 0.1, 0.01 or 0.001 gives exactly those places (and is
-- far cheaper than a division by a power of ten, for every row read).
CREATE FUNCTION torque_value(raw integer, unit_code integer, model integer, range_top integer) RETURNS numeric
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN raw = 65535 THEN NULL
    ELSE CASE torque_decimals(unit_code, model, range_top)
      WHEN 0 THEN raw::numeric WHEN 1 THEN raw * 0.1 WHEN 2 THEN raw * 0.01 ELSE raw * 0.001 END
  END
$$;

-- A raw angle in tenths of a degree as degrees: 0, or one decimal place.
CREATE FUNCTION torque_angle(raw integer) RETURNS numeric
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN raw = 0 THEN 0::numeric ELSE raw * 0.1 END
$$;

CREATE VIEW torque_records AS
SELECT t.wrench_serial,
       t.record_key,
       t.first_station AS station,
       t.tightened_at,
       CASE t.mode_code WHEN 0 THEN 'F' WHEN 1 THEN 'K' WHEN 2 THEN 'A' ELSE '?' END AS mode,
       torque_unit_name(t.unit_code, t.dev_model, t.dev_range) AS unit_name,
       torque_value(t.preset_torque_raw, t.unit_code, t.dev_model, t.dev_range) AS preset_torque,
       torque_value(t.actual_torque_raw, t.unit_code, t.dev_model, t.dev_range) AS actual_torque,
       torque_angle(t.preset_angle_raw) AS preset_angle,
       torque_angle(t.actual_angle_raw) AS actual_angle,
       CASE WHEN t.mode_code = 2
            THEN torque_value(t.angle_torque_raw, t.unit_code, t.dev_model, t.dev_range)
            ELSE 0::numeric END AS angle_torque,
       t.note,
       t.hidden_by
  FROM torque_tightenings t;

-- ---- Rights ----

-- The stations of the session's login: a login writes only in their names.
-- The policies ask `IN (SELECT torque_my_stations())`: an uncorrelated
-- subquery, which PostgreSQL runs once per statement and hashes, instead of
-- one lookup per row written.
CREATE FUNCTION torque_my_stations() RETURNS SETOF text
LANGUAGE sql STABLE PARALLEL SAFE AS $$
  SELECT s.station FROM torque_stations s WHERE s.login = current_user
$$;

REVOKE ALL ON torque_schema_version, torque_stations, torque_tightenings, torque_hidden_marks, torque_records FROM PUBLIC;

GRANT SELECT ON torque_schema_version, torque_stations, torque_tightenings, torque_hidden_marks, torque_records
  TO tl2_station, tl2_viewer;

-- A station names itself once; the login that did is kept (a default the
-- station cannot set).
GRANT INSERT (station) ON torque_stations TO tl2_station;

-- Tightenings are added; of a stored one only the note and its stamps change.
-- hidden_by follows the hidden marks alone.
GRANT INSERT (wrench_serial, station_part, record_key, rec_year, rec_month, rec_day, rec_hour, rec_minute,
              rec_second, mode_code, unit_code, preset_torque_raw, actual_torque_raw, preset_angle_raw,
              actual_angle_raw, angle_torque_raw, tightened_at, dev_model, dev_range, dev_min_percent,
              first_station, first_utc_offset_minutes, uploaded_at, note, note_changed_at, note_station)
  ON torque_tightenings TO tl2_station;
GRANT UPDATE (note, note_changed_at, note_station) ON torque_tightenings TO tl2_station;

-- Hidden marks are added and changed, each station only its own.
GRANT INSERT ON torque_hidden_marks TO tl2_station;
GRANT UPDATE (hidden, changed_at) ON torque_hidden_marks TO tl2_station;

ALTER TABLE torque_tightenings ENABLE ROW LEVEL SECURITY;
CREATE POLICY tightenings_read ON torque_tightenings FOR SELECT USING (true);
CREATE POLICY tightenings_add ON torque_tightenings FOR INSERT TO tl2_station
  WITH CHECK (first_station IN (SELECT torque_my_stations())
              AND (note_station IS NULL OR note_station IN (SELECT torque_my_stations()))
              AND (station_part = '' OR station_part = first_station));
CREATE POLICY tightenings_note ON torque_tightenings FOR UPDATE TO tl2_station
  USING (true) WITH CHECK (note_station IN (SELECT torque_my_stations()));

ALTER TABLE torque_hidden_marks ENABLE ROW LEVEL SECURITY;
CREATE POLICY marks_read ON torque_hidden_marks FOR SELECT USING (true);
CREATE POLICY marks_add ON torque_hidden_marks FOR INSERT TO tl2_station
  WITH CHECK (station IN (SELECT torque_my_stations()));
CREATE POLICY marks_change ON torque_hidden_marks FOR UPDATE TO tl2_station
  USING (station IN (SELECT torque_my_stations())) WITH CHECK (station IN (SELECT torque_my_stations()));

-- Reading a day of torque_records is estimated dear enough for PostgreSQL to
-- compile it first (JIT), which took longer than the whole read.
DO $$
BEGIN
  EXECUTE format('ALTER DATABASE %I SET jit = off', current_database());
END
$$;

INSERT INTO torque_schema_version (version) VALUES (1);
