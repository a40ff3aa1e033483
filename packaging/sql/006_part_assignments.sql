-- Torquelink 2 central database, schema version 6: the part identifier,
-- batch and operator a tightening was assigned to, kept like its note: sent
-- in the name of a station, stamped by the server's clock, every change kept
-- in a history nobody but the owner may change. A tightening without a part
-- is unassigned ('').
--
-- An administrator runs it after 005, as the owner of the tables:
--   psql -v ON_ERROR_STOP=1 --single-transaction -d torque -f 006_part_assignments.sql
-- The program applies it itself, in one transaction, when its login may.
-- Columns with a constant default are added without rewriting the table.

ALTER TABLE torque_tightenings
  ADD COLUMN part_id text NOT NULL DEFAULT '',
  ADD COLUMN batch text NOT NULL DEFAULT '',
  ADD COLUMN operator_name text NOT NULL DEFAULT '',
  ADD COLUMN assign_station text REFERENCES torque_stations (station),
  ADD COLUMN assign_changed_at timestamptz;

-- The page keeps each at 100 characters; a longer one is no scan.
ALTER TABLE torque_tightenings ADD CONSTRAINT torque_tightenings_assigned CHECK (
  length(part_id) <= 100 AND length(batch) <= 100 AND length(operator_name) <= 100
);

-- The all-stations filter finds a part or a batch by its beginning
-- (LIKE 'prefix%'): pattern operators, whatever the database's collation;
-- only the assigned rows are indexed.
CREATE INDEX torque_tightenings_part ON torque_tightenings (part_id text_pattern_ops) WHERE part_id <> '';
CREATE INDEX torque_tightenings_batch ON torque_tightenings (batch text_pattern_ops) WHERE batch <> '';

-- The assignment's time is the server's; one left as it is keeps its time
-- and station, as a note does.
CREATE FUNCTION torque_assign_stamped() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    NEW.assign_changed_at := CASE WHEN NEW.part_id <> '' OR NEW.batch <> '' OR NEW.operator_name <> ''
                                       OR NEW.assign_station IS NOT NULL THEN now() END;
  ELSIF (NEW.part_id, NEW.batch, NEW.operator_name) IS DISTINCT FROM (OLD.part_id, OLD.batch, OLD.operator_name) THEN
    NEW.assign_changed_at := now();
  ELSE
    NEW.assign_changed_at := OLD.assign_changed_at;
    NEW.assign_station := OLD.assign_station;
  END IF;
  RETURN NEW;
END
$$;
CREATE TRIGGER torque_assign_stamped_added BEFORE INSERT ON torque_tightenings
  FOR EACH ROW WHEN (NEW.part_id <> '' OR NEW.batch <> '' OR NEW.operator_name <> ''
                     OR NEW.assign_changed_at IS NOT NULL OR NEW.assign_station IS NOT NULL)
  EXECUTE FUNCTION torque_assign_stamped();
CREATE TRIGGER torque_assign_stamped_changed
  BEFORE UPDATE OF part_id, batch, operator_name, assign_station, assign_changed_at ON torque_tightenings
  FOR EACH ROW EXECUTE FUNCTION torque_assign_stamped();

-- Every change of an assignment: from what to what, in the name of which
-- station, by which login, when by the server's clock.
CREATE TABLE torque_assignment_history (
  wrench_serial text NOT NULL,
  station_part text NOT NULL,
  record_key text NOT NULL,
  change_id bigint GENERATED ALWAYS AS IDENTITY,
  old_part_id text NOT NULL,
  old_batch text NOT NULL,
  old_operator_name text NOT NULL,
  part_id text NOT NULL,
  batch text NOT NULL,
  operator_name text NOT NULL,
  station text REFERENCES torque_stations (station),
  login name NOT NULL,
  changed_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (wrench_serial, station_part, record_key, change_id),
  FOREIGN KEY (wrench_serial, station_part, record_key)
    REFERENCES torque_tightenings (wrench_serial, station_part, record_key)
);

-- With the rights of the schema's owner, naming the session's login.
CREATE FUNCTION torque_assign_changed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  INSERT INTO torque_assignment_history (wrench_serial, station_part, record_key, old_part_id, old_batch,
                                         old_operator_name, part_id, batch, operator_name, station, login)
  VALUES (NEW.wrench_serial, NEW.station_part, NEW.record_key,
          CASE WHEN TG_OP = 'UPDATE' THEN OLD.part_id ELSE '' END,
          CASE WHEN TG_OP = 'UPDATE' THEN OLD.batch ELSE '' END,
          CASE WHEN TG_OP = 'UPDATE' THEN OLD.operator_name ELSE '' END,
          NEW.part_id, NEW.batch, NEW.operator_name, NEW.assign_station, session_user);
  RETURN NULL;
END
$$;
DO $$
BEGIN
  EXECUTE format('ALTER FUNCTION torque_assign_changed() SET search_path = %I, pg_temp', current_schema());
END
$$;
REVOKE ALL ON FUNCTION torque_assign_changed() FROM PUBLIC;

CREATE TRIGGER torque_assign_history_added AFTER INSERT ON torque_tightenings
  FOR EACH ROW WHEN (NEW.part_id <> '' OR NEW.batch <> '' OR NEW.operator_name <> '')
  EXECUTE FUNCTION torque_assign_changed();
CREATE TRIGGER torque_assign_history_changed AFTER UPDATE OF part_id, batch, operator_name ON torque_tightenings
  FOR EACH ROW WHEN ((OLD.part_id, OLD.batch, OLD.operator_name) IS DISTINCT FROM
                     (NEW.part_id, NEW.batch, NEW.operator_name))
  EXECUTE FUNCTION torque_assign_changed();

-- ---- rights, as for notes ----

GRANT INSERT (part_id, batch, operator_name, assign_station) ON torque_tightenings TO tl2_station;
GRANT UPDATE (part_id, batch, operator_name, assign_station) ON torque_tightenings TO tl2_station;

-- A station adds tightenings with an assignment only in its own name.
DROP POLICY tightenings_add ON torque_tightenings;
CREATE POLICY tightenings_add ON torque_tightenings FOR INSERT TO tl2_station
  WITH CHECK (first_station IN (SELECT torque_my_stations())
              AND (note_station IS NULL OR note_station IN (SELECT torque_my_stations()))
              AND (assign_station IS NULL OR assign_station IN (SELECT torque_my_stations()))
              AND (station_part = '' OR station_part = first_station));

-- An update changes a note, an assignment or both. A row may keep another
-- station's note while this station assigns it (or the other way round), so
-- the row's check asks for either name; the trigger below holds each change
-- to the name it is made in.
DROP POLICY tightenings_note ON torque_tightenings;
CREATE POLICY tightenings_change ON torque_tightenings FOR UPDATE TO tl2_station
  USING (true) WITH CHECK (note_station IN (SELECT torque_my_stations())
                           OR assign_station IN (SELECT torque_my_stations()));

-- Runs with the caller's rights, after the stamping triggers (names sort
-- after them): a station's changed note must be in one of its login's
-- station names, a changed assignment too. Those whom the policies do not
-- hold (the owner and its members, a superuser) pass, as do the owner's
-- own triggers (hidden_by).
CREATE FUNCTION torque_zz_change_checked() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT pg_has_role(current_user, 'tl2_station', 'MEMBER')
     OR pg_has_role(current_user, (SELECT c.relowner FROM pg_class c WHERE c.oid = TG_RELID), 'MEMBER') THEN
    RETURN NEW;
  END IF;
  IF NEW.note IS DISTINCT FROM OLD.note
     AND (NEW.note_station IS NULL OR NEW.note_station NOT IN (SELECT torque_my_stations())) THEN
    RAISE EXCEPTION 'a note changes only in the name of one of this login''s stations' USING ERRCODE = '42501';
  END IF;
  IF (NEW.part_id, NEW.batch, NEW.operator_name) IS DISTINCT FROM (OLD.part_id, OLD.batch, OLD.operator_name)
     AND (NEW.assign_station IS NULL OR NEW.assign_station NOT IN (SELECT torque_my_stations())) THEN
    RAISE EXCEPTION 'a part, batch or operator changes only in the name of one of this login''s stations'
      USING ERRCODE = '42501';
  END IF;
  RETURN NEW;
END
$$;
CREATE TRIGGER torque_zz_change_checked BEFORE UPDATE ON torque_tightenings
  FOR EACH ROW EXECUTE FUNCTION torque_zz_change_checked();

REVOKE ALL ON torque_assignment_history FROM PUBLIC;
GRANT SELECT ON torque_assignment_history TO tl2_station, tl2_viewer;

ANALYZE torque_assignment_history;

INSERT INTO torque_schema_version (version) VALUES (6);
