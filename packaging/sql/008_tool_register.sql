-- Torquelink 2 central database, schema version 8: the tool register, the
-- calibration of every wrench the plant knows, and the history of its
-- calibrations:
--   torque_tools         one row per wrench serial: its model, the date and
--                        certificate of its last calibration, the intervals
--                        (days and cycles) after which it is due again, what
--                        the last calibration found (in tolerance or not), a note;
--   torque_tool_history  every calibration recorded or changed, with the
--                        login that recorded it and when by the server's clock.
-- The group role tl2_quality keeps the register; stations and viewers read it.
--
-- An administrator runs it after the earlier migrations, as the owner of the tables:
--   psql -v ON_ERROR_STOP=1 --single-transaction -d torque -f 008_tool_register.sql
-- The program applies it itself, in one transaction, when its login may.
--
-- A quality engineer's login is given the role by the administrator:
--   GRANT tl2_quality TO engineer1;

DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'tl2_quality') THEN
    CREATE ROLE tl2_quality NOLOGIN;
  END IF;
END
$$;

CREATE TABLE torque_tools (
  wrench_serial text PRIMARY KEY CHECK (wrench_serial <> '' AND length(wrench_serial) <= 200),
  model text NOT NULL DEFAULT '' CHECK (length(model) <= 200),
  calibrated_on date NOT NULL,
  certificate text NOT NULL DEFAULT '' CHECK (length(certificate) <= 200),
  interval_days integer NOT NULL DEFAULT 365 CHECK (interval_days BETWEEN 1 AND 36600),
  interval_cycles integer NOT NULL DEFAULT 5000 CHECK (interval_cycles BETWEEN 1 AND 100000000),
  as_found_ok boolean NOT NULL,
  note text NOT NULL DEFAULT '' CHECK (length(note) <= 2000),
  recorded_by name NOT NULL DEFAULT session_user,
  recorded_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE torque_tool_history (
  wrench_serial text NOT NULL,
  change_id bigint GENERATED ALWAYS AS IDENTITY,
  model text NOT NULL,
  calibrated_on date NOT NULL,
  certificate text NOT NULL,
  interval_days integer NOT NULL,
  interval_cycles integer NOT NULL,
  as_found_ok boolean NOT NULL,
  note text NOT NULL,
  recorded_by name NOT NULL,
  recorded_at timestamptz NOT NULL,
  PRIMARY KEY (wrench_serial, change_id)
);
-- The calibrations of one wrench by date: the previous good one of an
-- out-of-tolerance finding is one probe.
CREATE INDEX torque_tool_history_dates ON torque_tool_history (wrench_serial, calibrated_on, change_id);

-- Who recorded it and when are the server's to say: a login cannot write them.
CREATE FUNCTION torque_tool_stamped() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  NEW.recorded_by := session_user;
  NEW.recorded_at := now();
  RETURN NEW;
END
$$;
CREATE TRIGGER torque_tool_stamped BEFORE INSERT OR UPDATE ON torque_tools
  FOR EACH ROW EXECUTE FUNCTION torque_tool_stamped();

-- Runs with the rights of the schema's owner: the register's keepers may not
-- write the history themselves.
CREATE FUNCTION torque_tool_changed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
BEGIN
  INSERT INTO torque_tool_history (wrench_serial, model, calibrated_on, certificate, interval_days, interval_cycles,
                                   as_found_ok, note, recorded_by, recorded_at)
  VALUES (NEW.wrench_serial, NEW.model, NEW.calibrated_on, NEW.certificate, NEW.interval_days, NEW.interval_cycles,
          NEW.as_found_ok, NEW.note, NEW.recorded_by, NEW.recorded_at);
  RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION torque_tool_changed() FROM PUBLIC;
CREATE TRIGGER torque_tool_changed AFTER INSERT OR UPDATE ON torque_tools
  FOR EACH ROW EXECUTE FUNCTION torque_tool_changed();

REVOKE ALL ON torque_tools, torque_tool_history FROM PUBLIC;
GRANT SELECT ON torque_tools, torque_tool_history TO tl2_station, tl2_viewer, tl2_quality;
GRANT INSERT (wrench_serial, model, calibrated_on, certificate, interval_days, interval_cycles, as_found_ok, note),
      UPDATE (model, calibrated_on, certificate, interval_days, interval_cycles, as_found_ok, note)
  ON torque_tools TO tl2_quality;
-- The engineer reads the tightenings to count cycles and list suspect ones.
GRANT SELECT ON torque_schema_version, torque_stations, torque_tightenings, torque_hidden_marks, torque_records,
                torque_hour_counts, torque_wrench_stations, torque_reading_counts
  TO tl2_quality;

INSERT INTO torque_schema_version (version) VALUES (8);
