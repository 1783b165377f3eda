-- The store's functions begin here. Every file under security/pg/ is run by the
-- migration that makes it, in file-name order, as the store's owner role, with
-- @tables@ (the schema of the store's tables), @owner@, @desktop@ and @admin@ (its
-- roles) replaced by their quoted names. Each function of ordav_api is SECURITY
-- DEFINER with `SET search_path = @tables@, pg_temp`, and callable only by the roles
-- granted it here: the migration refuses to finish otherwise.

-- Which roles are the store's, for its owner's tools (no client reads it).
CREATE TABLE store_roles (
  purpose TEXT PRIMARY KEY CHECK (purpose IN ('owner', 'desktop', 'admin')),
  role_name TEXT NOT NULL UNIQUE);

-- The schema version, which a client checks as it opens the store.
CREATE FUNCTION ordav_api.store_version() RETURNS integer
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$ SELECT schema_version FROM store_info WHERE id = 1 $$;
GRANT EXECUTE ON FUNCTION ordav_api.store_version() TO @desktop@;
