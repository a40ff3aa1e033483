-- Torquelink 2 central database, schema version 7: the plant's quality plan.
-- A characteristic names a joint ("M8 flange, cover") and what it applies to
-- (a unit and preset torque, optionally a preset angle, a station, a wrench
-- serial), with its limits, absolute in the record's unit or in percent of
-- the preset, and its category (A safety-critical, B functional, C other).
-- With a plan present every station and All stations judge by it; a login
-- of the group role tl2_quality edits it, stations and viewers read it.
--
-- An administrator runs it after 005, as the owner of the tables:
--   psql -v ON_ERROR_STOP=1 --single-transaction -d torque -f 007_quality_plan.sql
-- The program applies it itself, in one transaction, when its login may.
-- A person who edits the plan is granted the role:
--   GRANT tl2_quality TO anna;

DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'tl2_quality') THEN
    CREATE ROLE tl2_quality NOLOGIN;
  END IF;
END
$$;

-- Values in thousandths, as the page keeps limits: the preset and absolute
-- torque limits of the unit (60.0 N.m is 60000), percent limits of a percent
-- (2.5 % is 2500), absolute angle limits and the preset angle of a degree.
-- Matching: the unit name as the table shows it and the preset in
-- thousandths, as the statistics group them (60.0 and 60.00 are one preset);
-- a preset angle only in angle mode (mode 2), a station by the tightening's
-- first station. Of those that match, the most specific wins: a serial
-- before a station before a preset angle before none; of equals, the oldest
-- (lowest id). A retired characteristic never matches, and is kept.
CREATE TABLE torque_characteristics (
  characteristic_id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  name text NOT NULL CHECK (btrim(name) <> '' AND length(name) <= 200),
  unit_name text NOT NULL CHECK (unit_name IN ('N.m', 'cNm', 'kg.cm', 'kg.m', 'lb.in', 'lb.ft')),
  preset_milli bigint NOT NULL CHECK (preset_milli BETWEEN 1 AND 65534000),
  preset_angle_milli bigint CHECK (preset_angle_milli BETWEEN 0 AND 6553400),
  station text CHECK (station <> ''),
  -- the wrench serial it applies to: not named wrench_serial, which marks
  -- the tables spread by it (README); the plan is small and copied whole
  serial text CHECK (serial <> ''),
  torque_kind text NOT NULL CHECK (torque_kind IN ('abs', 'pct')),
  torque_lower bigint CHECK (torque_lower >= 0),
  torque_upper bigint CHECK (torque_upper >= 0),
  angle_kind text NOT NULL CHECK (angle_kind IN ('abs', 'pct')),
  angle_lower bigint CHECK (angle_lower >= 0),
  angle_upper bigint CHECK (angle_upper >= 0),
  category text NOT NULL CHECK (category IN ('A', 'B', 'C')),
  retired boolean NOT NULL DEFAULT false,
  changed_by name NOT NULL DEFAULT session_user,
  changed_at timestamptz NOT NULL DEFAULT now(),
  -- a limit at least; lower below upper; absolute limits around the preset;
  -- a lower percent below 100 (at zero torque every reading passes) and no
  -- percent above 1000
  CHECK (num_nonnulls(torque_lower, torque_upper, angle_lower, angle_upper) > 0),
  CHECK (torque_kind <> 'abs' OR ((torque_lower IS NULL OR torque_lower <= preset_milli)
                                  AND (torque_upper IS NULL OR torque_upper >= preset_milli)
                                  AND (torque_lower IS NULL OR torque_upper IS NULL OR torque_lower < torque_upper))),
  CHECK (torque_kind <> 'pct' OR ((torque_lower IS NULL OR torque_lower < 100000)
                                  AND (torque_upper IS NULL OR torque_upper <= 1000000))),
  CHECK (angle_kind <> 'abs' OR ((angle_lower IS NULL OR angle_upper IS NULL OR angle_lower < angle_upper)
                                 AND (preset_angle_milli IS NULL OR angle_lower IS NULL OR angle_lower <= preset_angle_milli)
                                 AND (preset_angle_milli IS NULL OR angle_upper IS NULL OR angle_upper >= preset_angle_milli))),
  CHECK (angle_kind <> 'pct' OR ((angle_lower IS NULL OR angle_lower < 100000)
                                 AND (angle_upper IS NULL OR angle_upper <= 1000000)))
);
-- A tightening looks up the characteristics of its unit and preset in the
-- order of which wins: the first that matches it is the one, without a sort.
CREATE INDEX torque_characteristics_preset ON torque_characteristics
  (unit_name, preset_milli, (serial IS NULL), (station IS NULL), (preset_angle_milli IS NULL), characteristic_id)
  WHERE NOT retired;

-- Every change of a characteristic: the row before (NULL when added) and
-- after, by which login, when by the server's clock. The plan's version is
-- the newest change_id: a station's copy names the version it holds.
CREATE TABLE torque_characteristic_history (
  change_id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  characteristic_id bigint NOT NULL REFERENCES torque_characteristics (characteristic_id),
  old_row jsonb,
  new_row jsonb NOT NULL,
  login name NOT NULL,
  changed_at timestamptz NOT NULL DEFAULT now()
);

-- Who changed it when is the server's to say, whatever was sent.
CREATE FUNCTION torque_characteristic_stamped() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  NEW.changed_by := session_user;
  NEW.changed_at := now();
  RETURN NEW;
END
$$;
CREATE TRIGGER torque_characteristic_stamped BEFORE INSERT OR UPDATE ON torque_characteristics
  FOR EACH ROW EXECUTE FUNCTION torque_characteristic_stamped();

-- With the rights of the schema's owner: an editor may not write the
-- history himself.
CREATE FUNCTION torque_characteristic_changed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  INSERT INTO torque_characteristic_history (characteristic_id, old_row, new_row, login)
  VALUES (NEW.characteristic_id, CASE WHEN TG_OP = 'UPDATE' THEN to_jsonb(OLD) END, to_jsonb(NEW), session_user);
  RETURN NULL;
END
$$;
DO $$
BEGIN
  EXECUTE format('ALTER FUNCTION torque_characteristic_changed() SET search_path = %I, pg_temp', current_schema());
END
$$;
REVOKE ALL ON FUNCTION torque_characteristic_changed() FROM PUBLIC;
CREATE TRIGGER torque_characteristic_history_added AFTER INSERT OR UPDATE ON torque_characteristics
  FOR EACH ROW EXECUTE FUNCTION torque_characteristic_changed();

-- ---- rights ----

-- Characteristics are added and changed (retired, never deleted) by the
-- quality role; everyone of the program reads the plan and its history.
REVOKE ALL ON torque_characteristics, torque_characteristic_history FROM PUBLIC;
GRANT SELECT ON torque_characteristics, torque_characteristic_history TO tl2_station, tl2_viewer, tl2_quality;
GRANT INSERT (name, unit_name, preset_milli, preset_angle_milli, station, serial, torque_kind, torque_lower,
              torque_upper, angle_kind, angle_lower, angle_upper, category, retired)
  ON torque_characteristics TO tl2_quality;
GRANT UPDATE (name, unit_name, preset_milli, preset_angle_milli, station, serial, torque_kind, torque_lower,
              torque_upper, angle_kind, angle_lower, angle_upper, category, retired)
  ON torque_characteristics TO tl2_quality;

INSERT INTO torque_schema_version (version) VALUES (7);
