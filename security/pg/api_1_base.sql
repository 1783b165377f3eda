-- The store's functions: the whole of schema ordav_api, made from the api_*.sql files
-- in file-name order, as the store's owner role, with @tables@ (the schema of the
-- store's tables), @owner@, @desktop@ and @admin@ (its roles) replaced by their quoted
-- names. Each function of ordav_api is SECURITY DEFINER with `SET search_path =
-- @tables@, pg_temp`, and callable only by the roles granted it here: the install
-- refuses to finish otherwise.
--
-- These files hold no table and no data: whenever the program's files differ from the
-- ones a store's functions were made from, the store's owner replaces the schema's
-- whole content with them, after its last table migration (api_schema.h). Tables go
-- in the numbered files, run once by their migration. A released change to these files
-- raises kApiRevision in api_schema.h, so that an older program never puts its
-- functions back over a newer one's.

-- The schema version, which a client checks as it opens the store.
CREATE FUNCTION ordav_api.store_version() RETURNS integer
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$ SELECT schema_version FROM store_info WHERE id = 1 $$;
GRANT EXECUTE ON FUNCTION ordav_api.store_version() TO @desktop@;

-- Which functions these are: the revision and the SHA-256 of the api_*.sql files they
-- were made from, which a client compares with its own program's.
CREATE FUNCTION ordav_api.api_version() RETURNS TABLE (revision integer, fingerprint text)
  LANGUAGE sql IMMUTABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$ SELECT @api_revision@, '@api_fingerprint@'::text $$;
GRANT EXECUTE ON FUNCTION ordav_api.api_version() TO @desktop@;

-- What a client checks as it opens the store, in one call (each statement is a new
-- server process's first of its kind): the schema version, which functions these are
-- (as api_version says, whatever became of it since), and the change count the client
-- watches from then on.
CREATE FUNCTION ordav_api.opening()
  RETURNS TABLE (schema_version integer, revision integer, fingerprint text, changes bigint)
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$ SELECT i.schema_version, v.revision, v.fingerprint, i.changes
          FROM store_info i, ordav_api.api_version() v WHERE i.id = 1 $$;
GRANT EXECUTE ON FUNCTION ordav_api.opening() TO @desktop@;
