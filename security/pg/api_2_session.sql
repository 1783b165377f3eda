-- Signing in on the server, and the sessions it hands out.
--
-- A sign-in is two calls on one connection. begin_sign_in reserves the attempt in the
-- statement that counts it (known and unknown names alike) and answers the salt and
-- parameters of the user's verifier (for a name that is no user's, a salt made from
-- the name and a secret only the owner reads, so both look alike) and a fresh nonce.
-- The client derives the salted password itself (the Argon2id cost is the client's)
-- and sends finish_sign_in a proof over "name,application,nonce" (password.h); the
-- server checks it against the stored key, consumes the nonce, and on success keeps
-- only sha256 of the session token it returns. Nothing a client can call returns a
-- verifier.
--
-- Sessions and attempts are bound to the server process of the connection that made
-- them: its pid, and a random mark that process keeps in a temporary table only the
-- owner can read or write. The mark stands for the process's start, which
-- pg_stat_activity shows only to roles with the rights of the connecting role: a
-- reused pid carries no mark, so it never matches.

-- What a session is, as every function sees it.
CREATE TYPE ordav_api.session AS (
  token_hash BYTEA,
  user_id BIGINT,
  user_name TEXT,
  user_key TEXT,
  application_id BIGINT,
  application TEXT,
  group_id BIGINT,
  group_code TEXT,
  administrator BOOLEAN);

-- ---- helpers (granted to nobody; SECURITY DEFINER like every function here, so each
-- runs as the owner whoever reaches it) ----

-- The store's time text, as the program writes it: 2026-12-22T18:40:00.123Z.
CREATE FUNCTION ordav_api._now() RETURNS text
  LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$ SELECT to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') $$;

CREATE FUNCTION ordav_api._hours_ago(hours integer) RETURNS text
  LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$ SELECT to_char((clock_timestamp() - make_interval(hours => hours)) AT TIME ZONE 'UTC',
                       'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') $$;

-- A name's key, as the program makes it (security/names.h): trailing spaces gone; an
-- ASCII name with its letters upper-case; any other decomposed, folded code point by
-- code point (ASCII letters to lower case, the rest by name_folds, which the install
-- fills from the library the program folds with: the server's own lower() folds ASCII
-- alone under the C locale), composed again, and then its ASCII letters upper-case, so
-- that a letter with an accent stays one lower-case character.
CREATE FUNCTION ordav_api._key(name text) RETURNS text
  LANGUAGE sql STABLE STRICT SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
  SELECT translate(
           CASE WHEN t.clip ~ '^[\x01-\x7f]*$' THEN t.clip
           ELSE normalize((SELECT string_agg(coalesce(f.folded, c.ch), '' ORDER BY c.n)
                           FROM unnest(string_to_array(translate(normalize(t.clip, NFD),
                                  'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'),
                                  NULL)) WITH ORDINALITY AS c(ch, n)
                           LEFT JOIN name_folds f ON f.code_point = ascii(c.ch)), NFC) END,
           'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')
  FROM (SELECT rtrim(name, ' ') AS clip) AS t $$;

-- Text from a caller as the audit trail keeps it: control characters as "?", at most
-- `width` characters, no trailing spaces.
CREATE FUNCTION ordav_api._printable(value text, width integer) RETURNS text
  LANGUAGE sql IMMUTABLE STRICT SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$ SELECT rtrim(regexp_replace(left(value, width), '[\x01-\x1f\x7f]', '?', 'g'), ' ') $$;

-- One audit entry, stamped now; the chain's trigger gives its id and hash.
CREATE FUNCTION ordav_api._audit_entry(actor text, origin text, action text, user_name text,
    application text, proc_name text, detail text) RETURNS void
  LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$ INSERT INTO audit (at, actor, origin, action, user_name, user_key, application,
                           proc_name, detail)
        VALUES (ordav_api._now(), actor, origin, action, user_name, ordav_api._key(user_name),
                application, proc_name, detail) $$;

-- Where an entry comes from: what the client says, after the database role it
-- connected as (which the client cannot choose).
CREATE FUNCTION ordav_api._origin(given text) RETURNS text
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$ SELECT session_user || ' ' || ordav_api._printable(coalesce(given, ''), 200) $$;

-- HMAC-SHA-256 (RFC 2104) over the server's own sha256(): no extension needed.
CREATE FUNCTION ordav_api._hmac(key bytea, message bytea) RETURNS bytea
  LANGUAGE plpgsql IMMUTABLE STRICT SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  k bytea := key;
  inner_pad bytea;
  outer_pad bytea;
BEGIN
  IF length(k) > 64 THEN
    k := sha256(k);
  END IF;
  k := k || decode(repeat('00', 64 - length(k)), 'hex');
  inner_pad := k;
  outer_pad := k;
  FOR i IN 0..63 LOOP
    inner_pad := set_byte(inner_pad, i, get_byte(k, i) # 54);
    outer_pad := set_byte(outer_pad, i, get_byte(k, i) # 92);
  END LOOP;
  RETURN sha256(outer_pad || sha256(inner_pad || message));
END $$;

CREATE FUNCTION ordav_api._xor(a bytea, b bytea) RETURNS bytea
  LANGUAGE plpgsql IMMUTABLE STRICT SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  out bytea := a;
BEGIN
  IF length(a) <> length(b) THEN
    RETURN NULL;
  END IF;
  FOR i IN 0..length(a) - 1 LOOP
    out := set_byte(out, i, get_byte(a, i) # get_byte(b, i));
  END LOOP;
  RETURN out;
END $$;

-- base64 text as bytes; NULL when it is not base64.
CREATE FUNCTION ordav_api._bytes(value text) RETURNS bytea
  LANGUAGE plpgsql IMMUTABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
BEGIN
  RETURN decode(value, 'base64');
EXCEPTION WHEN others THEN
  RETURN NULL;
END $$;

-- This server process's mark (see the top of this file): made by its first sign-in
-- when `make` is set, else NULL until then. A table of that name the connecting role
-- made itself is refused: it is not the store's.
CREATE FUNCTION ordav_api._backend_mark(make boolean) RETURNS uuid
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  found regclass := to_regclass('pg_temp.ordav_backend_mark');
  mark uuid;
BEGIN
  IF found IS NULL THEN
    IF NOT make THEN
      RETURN NULL;
    END IF;
    CREATE TEMPORARY TABLE ordav_backend_mark (mark uuid NOT NULL);
    INSERT INTO pg_temp.ordav_backend_mark VALUES (gen_random_uuid());
  ELSIF (SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = found) <> current_user THEN
    RAISE EXCEPTION 'this connection holds a table of its own named ordav_backend_mark, '
      'where the store keeps its mark: connect again to sign in' USING ERRCODE = 'OR001';
  END IF;
  SELECT m.mark INTO mark FROM pg_temp.ordav_backend_mark m;
  RETURN mark;
END $$;

-- Sessions and attempts that can no longer be used: expired, or of a server process
-- that has ended.
CREATE FUNCTION ordav_api._sweep() RETURNS void
  LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
  DELETE FROM sign_in_attempts WHERE expires_at < now();
  DELETE FROM sessions s WHERE s.expires_at < now()
    OR NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = s.backend_pid);
$$;

-- The session `token` stands for, on this connection: raises OR005 when there is
-- none (unknown, expired, signed out, of another server process, or of a user
-- disabled since).
CREATE FUNCTION ordav_api._session(token text) RETURNS ordav_api.session
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  mark uuid := ordav_api._backend_mark(false);
  raw bytea := ordav_api._bytes(token);
  s ordav_api.session;
BEGIN
  IF mark IS NULL OR raw IS NULL THEN
    RAISE EXCEPTION 'not signed in (the session ended)' USING ERRCODE = 'OR005';
  END IF;
  SELECT x.token_hash, u.id, u.name, u.name_key, a.id, a.code, g.id, coalesce(g.code, ''),
         u.administrator = 1
    INTO s
    FROM sessions x
    JOIN users u ON u.id = x.user_id
    JOIN applications a ON a.id = x.application_id
    LEFT JOIN user_groups g ON g.id = u.group_id
   WHERE x.token_hash = sha256(raw) AND x.backend_pid = pg_backend_pid()
     AND x.backend_mark = mark AND x.expires_at > now() AND u.disabled = 0;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'not signed in (the session ended)' USING ERRCODE = 'OR005';
  END IF;
  RETURN s;
END $$;

-- _session, for an administration: the user is an administrator, read now.
CREATE FUNCTION ordav_api._admin(token text, what text DEFAULT 'this') RETURNS ordav_api.session
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
BEGIN
  IF NOT s.administrator THEN
    RAISE EXCEPTION '% needs a signed-in administrator', what USING ERRCODE = 'OR001';
  END IF;
  RETURN s;
END $$;

-- ---- signing in ----

-- Reserves the attempt and answers what the client derives from. outcome is
-- 'begun' (a nonce and the verifier's recipe follow) or 'unknown-application'.
CREATE FUNCTION ordav_api.begin_sign_in(name text, application text, origin text)
  RETURNS TABLE (outcome text, nonce text, algorithm text, memory_kib bigint, passes bigint,
                 lanes bigint, salt text)
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  given_name text := coalesce(name, '');
  given_app text := coalesce(application, '');
  key text := ordav_api._key(given_name);
  shown text := ordav_api._printable(given_name, 42);
  app_id bigint;
  app_code text;
  u record;
  attempt integer := 1;
  verifier text := '';
  parts text[];
  made text;
  mark uuid := ordav_api._backend_mark(true);
BEGIN
  -- Writers take turns on the store's own row.
  PERFORM 1 FROM store_info WHERE id = 1 FOR UPDATE;
  PERFORM ordav_api._sweep();
  IF ordav_api._key(given_app) = '' THEN
    IF (SELECT count(*) FROM applications) = 1 THEN
      SELECT a.id, a.code INTO app_id, app_code FROM applications a;
    END IF;
  ELSE
    SELECT a.id, a.code INTO app_id, app_code FROM applications a
     WHERE a.code_key = ordav_api._key(given_app);
  END IF;
  IF app_id IS NULL THEN
    PERFORM ordav_api._audit_entry(ordav_api._printable(session_user, 64),
      ordav_api._origin(origin), 'sign-in-failed', shown,
      ordav_api._printable(given_app, 20), '', 'unknown application');
    RETURN QUERY SELECT 'unknown-application', NULL::text, NULL::text, NULL::bigint,
      NULL::bigint, NULL::bigint, NULL::text;
    RETURN;
  END IF;

  SELECT x.id, x.name, x.password_hash, x.disabled = 1 AS disabled INTO u
    FROM users x WHERE x.name_key = key;
  IF FOUND THEN
    verifier := u.password_hash;
    -- A disabled user's attempt is not counted: it never succeeds.
    IF NOT u.disabled THEN
      UPDATE users SET failed_attempts = failed_attempts + 1
       WHERE id = u.id AND locked = 0 AND failed_attempts < 5
       RETURNING failed_attempts INTO attempt;
      IF NOT FOUND THEN
        attempt := 0;
      END IF;
    END IF;
  ELSE
    DELETE FROM unknown_names WHERE last_at < ordav_api._hours_ago(24);
    INSERT INTO unknown_names AS n (name_key, failed_attempts, locked, last_at)
      VALUES (key, 1, 0, ordav_api._now())
      ON CONFLICT (name_key) DO UPDATE SET failed_attempts = n.failed_attempts + 1,
        last_at = excluded.last_at
      WHERE n.locked = 0 AND n.failed_attempts < 5
      RETURNING n.failed_attempts INTO attempt;
    IF NOT FOUND THEN
      attempt := 0;
    END IF;
    DELETE FROM unknown_names WHERE name_key IN (SELECT k.name_key FROM unknown_names k
      ORDER BY k.last_at DESC, k.name_key OFFSET 10000);
  END IF;

  -- The recipe: the verifier's own, or for a name that is no user's (or a verifier
  -- that does not read) the standard one over a salt made from the name.
  parts := string_to_array(verifier, '$');
  IF array_length(parts, 1) = 8 AND parts[2] = 'ordav-scram'
     AND parts[5] ~ '^m=[0-9]{1,7},t=[0-9]{1,2},p=[0-9]$' THEN
    algorithm := parts[3];
    memory_kib := substring(parts[5] FROM '^m=([0-9]+)')::bigint;
    passes := substring(parts[5] FROM ',t=([0-9]+)')::bigint;
    lanes := substring(parts[5] FROM ',p=([0-9]+)$')::bigint;
    salt := parts[6];
  ELSE
    algorithm := 'argon2id';
    memory_kib := 65536;
    passes := 3;
    lanes := 1;
    salt := encode(substring(ordav_api._hmac(
      (SELECT s.unknown_name_secret FROM sign_in_settings s WHERE s.id = 1),
      convert_to(key, 'UTF8')) FROM 1 FOR 16), 'base64');
  END IF;
  made := encode(sha256(convert_to(gen_random_uuid()::text || gen_random_uuid()::text,
                                   'UTF8')), 'base64');
  INSERT INTO sign_in_attempts (nonce, name, application, name_key, user_id, application_id,
      attempt, disabled, verifier, backend_pid, backend_mark, expires_at)
    VALUES (made, given_name, given_app, key, u.id, app_id, attempt, coalesce(u.disabled, false),
      verifier, pg_backend_pid(), mark, now() + interval '5 minutes');
  outcome := 'begun';
  nonce := made;
  RETURN NEXT;
END $$;

-- Checks the proof of an attempt begun on this connection, consumes its nonce, and
-- answers the outcome ('signed-in', 'wrong-credentials', 'locked'), the failures now
-- on record, and on success the session: its token (shown once, kept as sha256),
-- who and where, and the server's signature for the client to check. latin1_proof
-- is the proof from the Latin-1 form of the password, for one set that way by an
-- older desktop (or NULL).
CREATE FUNCTION ordav_api.finish_sign_in(nonce text, proof text, latin1_proof text,
    origin text)
  RETURNS TABLE (outcome text, failed_attempts integer, token text, user_name text,
                 application text, group_code text, administrator boolean,
                 server_signature text)
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  mark uuid := ordav_api._backend_mark(false);
  a sign_in_attempts;
  app_code text;
  shown text;
  parts text[];
  stored bytea;
  message bytea;
  good boolean := false;
  raw bytea;
  hours integer;
  u record;
BEGIN
  PERFORM 1 FROM store_info WHERE id = 1 FOR UPDATE;
  DELETE FROM sign_in_attempts x
   WHERE x.nonce = finish_sign_in.nonce AND x.backend_pid = pg_backend_pid()
     AND x.backend_mark = mark AND x.expires_at >= now()
  RETURNING x.* INTO a;
  IF a.nonce IS NULL THEN
    RAISE EXCEPTION 'no sign-in was begun with that nonce on this connection (it was '
      'finished already, it expired, or it began elsewhere)' USING ERRCODE = 'OR004';
  END IF;
  SELECT c.code INTO app_code FROM applications c WHERE c.id = a.application_id;
  SELECT x.name INTO shown FROM users x WHERE x.id = a.user_id;
  shown := coalesce(shown, ordav_api._printable(a.name, 42));
  outcome := 'wrong-credentials';
  failed_attempts := 0;

  IF a.disabled THEN
    PERFORM ordav_api._audit_entry(ordav_api._printable(session_user, 64),
      ordav_api._origin(origin), 'sign-in-refused', shown, app_code, '', 'user is disabled');
    RETURN NEXT;
    RETURN;
  END IF;
  IF a.attempt = 0 THEN
    -- Locked, or every attempt before the lock is in flight: the proof is not looked
    -- at, and the answer is the same whether it was right or not.
    PERFORM ordav_api._audit_entry(ordav_api._printable(session_user, 64),
      ordav_api._origin(origin), 'sign-in-refused', shown, app_code, '', 'locked');
    outcome := 'locked';
    failed_attempts := 5;
    RETURN NEXT;
    RETURN;
  END IF;

  parts := string_to_array(a.verifier, '$');
  message := convert_to(a.name || ',' || a.application || ',' || a.nonce, 'UTF8');
  IF a.user_id IS NOT NULL AND array_length(parts, 1) = 8 THEN
    stored := ordav_api._bytes(parts[7]);
    good := stored IS NOT NULL AND length(stored) = 32 AND (
      sha256(coalesce(ordav_api._xor(ordav_api._bytes(proof),
                                     ordav_api._hmac(stored, message)), '')) = stored
      OR sha256(coalesce(ordav_api._xor(ordav_api._bytes(latin1_proof),
                                        ordav_api._hmac(stored, message)), '')) = stored);
  END IF;

  IF NOT good THEN
    failed_attempts := a.attempt;
    PERFORM ordav_api._audit_entry(ordav_api._printable(session_user, 64),
      ordav_api._origin(origin), 'sign-in-failed', shown, app_code, '',
      'failure ' || a.attempt || ' in a row');
    IF a.attempt >= 5 THEN
      outcome := 'locked';
      IF a.user_id IS NOT NULL THEN
        UPDATE users SET locked = 1 WHERE id = a.user_id AND locked = 0;
      ELSE
        UPDATE unknown_names SET locked = 1 WHERE name_key = a.name_key AND locked = 0;
      END IF;
      IF FOUND THEN
        PERFORM ordav_api._audit_entry(ordav_api._printable(session_user, 64),
          ordav_api._origin(origin), 'user-locked', shown, app_code, '',
          CASE WHEN a.user_id IS NULL THEN 'no such user; ' ELSE '' END || 'after '
            || a.attempt || ' failed sign-ins');
      END IF;
    END IF;
    RETURN NEXT;
    RETURN;
  END IF;

  -- Right, but locked meanwhile by other attempts' failures: the lock stands.
  UPDATE users SET failed_attempts = 0 WHERE id = a.user_id AND locked = 0;
  IF NOT FOUND THEN
    PERFORM ordav_api._audit_entry(ordav_api._printable(session_user, 64),
      ordav_api._origin(origin), 'sign-in-refused', shown, app_code, '', 'locked');
    outcome := 'locked';
    failed_attempts := 5;
    RETURN NEXT;
    RETURN;
  END IF;

  SELECT s.session_hours INTO hours FROM sign_in_settings s WHERE s.id = 1;
  raw := sha256(convert_to(gen_random_uuid()::text || gen_random_uuid()::text
                           || gen_random_uuid()::text, 'UTF8'));
  INSERT INTO sessions (token_hash, user_id, application_id, backend_pid, backend_mark,
                        started_at, expires_at)
    VALUES (sha256(raw), a.user_id, a.application_id, pg_backend_pid(), mark, now(),
            now() + make_interval(hours => hours));
  PERFORM ordav_api._audit_entry(shown, ordav_api._origin(origin), 'sign-in', shown, app_code,
                                 '', '');
  SELECT x.name, x.administrator = 1 AS administrator, coalesce(g.code, '') AS group_code
    INTO u FROM users x LEFT JOIN user_groups g ON g.id = x.group_id WHERE x.id = a.user_id;
  outcome := 'signed-in';
  token := encode(raw, 'base64');
  user_name := u.name;
  application := app_code;
  group_code := u.group_code;
  administrator := u.administrator;
  server_signature := encode(ordav_api._hmac(ordav_api._bytes(parts[8]), message), 'base64');
  RETURN NEXT;
END $$;

-- Ends the session: it is forgotten on the server, and audited.
CREATE FUNCTION ordav_api.sign_out(token text, origin text) RETURNS void
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
BEGIN
  PERFORM 1 FROM store_info WHERE id = 1 FOR UPDATE;
  DELETE FROM sessions WHERE token_hash = s.token_hash;
  PERFORM ordav_api._audit_entry(s.user_name, ordav_api._origin(origin), 'sign-out',
                                 s.user_name, s.application, '', '');
END $$;

-- The session the token stands for on this connection (OR005 when none).
CREATE FUNCTION ordav_api.session(token text)
  RETURNS TABLE (user_name text, application text, group_code text, administrator boolean)
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
BEGIN
  RETURN QUERY SELECT s.user_name, s.application, s.group_code, s.administrator;
END $$;

GRANT EXECUTE ON FUNCTION ordav_api.begin_sign_in(text, text, text) TO @desktop@;
GRANT EXECUTE ON FUNCTION ordav_api.finish_sign_in(text, text, text, text) TO @desktop@;
GRANT EXECUTE ON FUNCTION ordav_api.sign_out(text, text) TO @desktop@;
GRANT EXECUTE ON FUNCTION ordav_api.session(text) TO @desktop@;
