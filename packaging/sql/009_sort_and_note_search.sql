-- Torquelink 2 central database, schema version 9: the indexes of the
-- all-stations table sorted by a column, and of the search in notes.
--
-- An administrator runs it after the earlier ones, as the owner of the tables:
--   psql -v ON_ERROR_STOP=1 --single-transaction -d torque -f 009_sort_and_note_search.sql
-- The program applies it itself, in one transaction, when its login may.
-- On a large table the indexes take a while to build; stations wait for it.
--
-- A sorted page is read in the column's order with the key as its tie
-- breaker: (value, wrench_serial, station_part, record_key), ascending or
-- descending, a total order read by keyset from an anchor row. The first
-- page of a sort of every tightening is then the start of an index, not a
-- sort of millions. The expressions are the ones the reads sort by (torque
-- in thousandths of its unit, Err above every reading), written the same, so
-- that the planner matches them. The columns the common filters read are
-- carried along, so that a date or station filter is judged on the index.

SET LOCAL maintenance_work_mem = '256MB';

CREATE INDEX torque_tightenings_by_actual_torque ON torque_tightenings
  ((CASE WHEN actual_torque_raw = 65535 THEN 9223372036854775807 ELSE actual_torque_raw::bigint
     * (ARRAY[1000, 100, 10, 1])[torque_decimals(unit_code, dev_model, dev_range) + 1] END),
   wrench_serial, station_part, record_key)
  INCLUDE (tightened_at, first_station);
CREATE INDEX torque_tightenings_by_preset_torque ON torque_tightenings
  ((CASE WHEN preset_torque_raw = 65535 THEN 9223372036854775807 ELSE preset_torque_raw::bigint
     * (ARRAY[1000, 100, 10, 1])[torque_decimals(unit_code, dev_model, dev_range) + 1] END),
   wrench_serial, station_part, record_key)
  INCLUDE (tightened_at, first_station);
CREATE INDEX torque_tightenings_by_actual_angle ON torque_tightenings
  (actual_angle_raw, wrench_serial, station_part, record_key)
  INCLUDE (tightened_at, first_station);
CREATE INDEX torque_tightenings_by_station ON torque_tightenings
  (first_station, wrench_serial, station_part, record_key)
  INCLUDE (tightened_at);
-- The wrench serial's order is the primary key's.

-- The search in notes (ILIKE '%text%') by trigrams, where the server has
-- pg_trgm and this login may add it (a trusted extension: the database's
-- owner may). Only notes that are not empty are indexed: most are. Without
-- it the search reads the rows, as before.
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm')
     AND EXISTS (SELECT 1 FROM pg_available_extensions WHERE name = 'pg_trgm') THEN
    BEGIN
      CREATE EXTENSION pg_trgm;
    EXCEPTION WHEN insufficient_privilege OR feature_not_supported THEN
      RAISE NOTICE 'pg_trgm could not be added (%): notes are searched without an index', SQLERRM;
    END;
  END IF;
  IF EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm') THEN
    EXECUTE format('CREATE INDEX torque_tightenings_note_trgm ON torque_tightenings USING gin (note %I.gin_trgm_ops)'
                   ' WHERE note <> %L',
                   (SELECT n.nspname FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace
                     WHERE e.extname = 'pg_trgm'), '');
  END IF;
END
$$;

ANALYZE torque_tightenings;

INSERT INTO torque_schema_version (version) VALUES (9);
