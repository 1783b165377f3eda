-- What a desktop does: the first run, its own session's decisions, preferences, audit
-- entries and palette marks, and control security where its user may define it.

-- The change count, which a desktop reads (before and after signing in) to know
-- whether what it holds is still the store's.
CREATE FUNCTION ordav_api.change_count() RETURNS bigint
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$ SELECT changes FROM store_info WHERE id = 1 $$;
GRANT EXECUTE ON FUNCTION ordav_api.change_count() TO @desktop@;
