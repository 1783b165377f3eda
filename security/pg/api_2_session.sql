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
-- them: its pid, and a mark made of that pid and the moment the process started
-- (pg_stat_activity's backend_start, which the owner role reads as a member of
-- pg_read_all_stats; the install grants it). A process that reuses an ended one's pid
-- started later, so its mark differs and the old session never matches; nothing a
-- client sets or creates enters the mark.
--
-- A first sign-in is also its server process's first look at the store, so the path
-- is kept short: few statements (each is parsed and planned once per process), the
-- small helpers are plain SQL that the planner folds into the statement calling them,
-- and the writers' turn on store_info is taken only where a change is written, after
-- the proof is checked.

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
  administrator BOOLEAN,
  must_change BOOLEAN);

-- ---- helpers (granted to nobody) ----
--
-- Those that only compute are plain SQL running as their caller, so that the planner
-- folds them into the statement of the function calling them (a SECURITY DEFINER
-- function that sets its search path is called, and planned, anew each time). Only
-- the store's own functions call them, as the owner over the store's search path;
-- the install refuses one that anybody else may call. Those that read or write the
-- tables are SECURITY DEFINER like every function granted to a client.

-- The store's time text, as the program writes it: 2026-12-22T18:40:00.123Z.
CREATE FUNCTION ordav_api._now() RETURNS text
  LANGUAGE sql VOLATILE
  AS $$ SELECT to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') $$;

CREATE FUNCTION ordav_api._hours_ago(hours integer) RETURNS text
  LANGUAGE sql VOLATILE
  AS $$ SELECT to_char((clock_timestamp() - make_interval(hours => hours)) AT TIME ZONE 'UTC',
                       'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') $$;

-- The key of a name beyond ASCII (for _key, below): decomposed, folded code point by
-- code point (ASCII letters to lower case, the rest by name_folds, which the install
-- fills from the library the program folds with: the server's own lower() folds ASCII
-- alone under the C locale), composed again, and then its ASCII letters upper-case,
-- so that a letter with an accent stays one lower-case character. It reads a table,
-- so it runs as the owner.
CREATE FUNCTION ordav_api._key_beyond_ascii(name text) RETURNS text
  LANGUAGE sql STABLE STRICT SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
  SELECT translate(
           normalize((SELECT string_agg(coalesce(f.folded, c.ch), '' ORDER BY c.n)
                      FROM unnest(string_to_array(translate(normalize(rtrim(name, ' '), NFD),
                             'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'),
                             NULL)) WITH ORDINALITY AS c(ch, n)
                      LEFT JOIN name_folds f ON f.code_point = ascii(c.ch)), NFC),
           'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ') $$;

-- A name's key, as the program makes it (security/names.h): trailing spaces gone, and
-- an ASCII name's letters upper-case, here, where the planner folds it into the
-- statement; a name beyond ASCII is _key_beyond_ascii's.
CREATE FUNCTION ordav_api._key(name text) RETURNS text
  LANGUAGE sql STABLE
  AS $$ SELECT CASE WHEN name ~ '^[\x01-\x7f]*$'
                    THEN translate(rtrim(name, ' '), 'abcdefghijklmnopqrstuvwxyz',
                                   'ABCDEFGHIJKLMNOPQRSTUVWXYZ')
                    ELSE ordav_api._key_beyond_ascii(name) END $$;

-- Text from a caller as the audit trail keeps it: control characters as "?", at most
-- `width` characters, no trailing spaces.
CREATE FUNCTION ordav_api._printable(value text, width integer) RETURNS text
  LANGUAGE sql IMMUTABLE STRICT
  AS $$ SELECT rtrim(regexp_replace(left(value, width), '[\x01-\x1f\x7f]', '?', 'g'), ' ') $$;

-- One audit entry, stamped now; the chain's trigger gives its id and hash (and takes
-- the writers' turn for it). It runs as its caller, one of the store's own functions,
-- over their search path, which it need not set again.
CREATE FUNCTION ordav_api._audit_entry(actor text, origin text, action text, user_name text,
    application text, proc_name text, detail text) RETURNS void
  LANGUAGE sql VOLATILE
  AS $$ INSERT INTO audit (at, actor, origin, action, user_name, user_key, application,
                           proc_name, detail)
        VALUES (ordav_api._now(), actor, origin, action, user_name, ordav_api._key(user_name),
                application, proc_name, detail) $$;

-- Where an entry comes from: what the client says, after the database role it
-- connected as (which the client cannot choose).
CREATE FUNCTION ordav_api._origin(given text) RETURNS text
  LANGUAGE sql STABLE
  AS $$ SELECT session_user || ' ' || ordav_api._printable(coalesce(given, ''), 200) $$;

-- HMAC-SHA-256 (RFC 2104) over the server's own sha256(), no extension needed: the
-- key's pads are XORed as bit strings of one block, in one expression.
CREATE FUNCTION ordav_api._hmac_pad(key bytea, pad text) RETURNS bytea
  LANGUAGE sql IMMUTABLE
  AS $$ SELECT substring(varbit_send(('x' || rpad(encode(
           CASE WHEN length(key) > 64 THEN sha256(key) ELSE key END, 'hex'), 128, '0'))::bit(512)
         # ('x' || repeat(pad, 64))::bit(512)) FROM 5) $$;

CREATE FUNCTION ordav_api._hmac(key bytea, message bytea) RETURNS bytea
  LANGUAGE sql IMMUTABLE
  AS $$ SELECT sha256(ordav_api._hmac_pad(key, '5c')
                      || sha256(ordav_api._hmac_pad(key, '36') || message)) $$;

-- a XOR b, for two strings of bytes of one length; else NULL.
CREATE FUNCTION ordav_api._xor(a bytea, b bytea) RETURNS bytea
  LANGUAGE sql IMMUTABLE
  AS $$ SELECT CASE WHEN length(a) = length(b) AND length(a) > 0 THEN
         substring(varbit_send(('x' || encode(a, 'hex'))::varbit
                               # ('x' || encode(b, 'hex'))::varbit) FROM 5) END $$;

-- base64 text as bytes; NULL when it is not base64 (what decode() would refuse is
-- told apart first, so no error, and no subtransaction to catch one, is needed).
CREATE FUNCTION ordav_api._bytes(value text) RETURNS bytea
  LANGUAGE sql IMMUTABLE
  AS $$ SELECT CASE WHEN value ~ '^([A-Za-z0-9+/]{4})*([A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$'
                    THEN decode(value, 'base64') END $$;

-- The mark of the server process `pid` that started at `started` (see the top of
-- this file). The start goes in as seconds since 1970, which no setting of the
-- session's (time zone, date style) changes.
CREATE FUNCTION ordav_api._backend_mark(pid integer, started timestamptz) RETURNS uuid
  LANGUAGE sql STABLE
  AS $$ SELECT encode(substring(sha256(convert_to(pid || ':' || extract(epoch FROM started),
                                                  'UTF8')) FROM 1 FOR 16), 'hex')::uuid $$;

-- This connection's server process's mark; NULL when the owner role cannot read its
-- start (it lacks pg_read_all_stats). Called by the store's functions, as the owner.
CREATE FUNCTION ordav_api._this_backend() RETURNS uuid
  LANGUAGE sql STABLE
  AS $$ SELECT ordav_api._backend_mark(a.pid, a.backend_start)
          FROM pg_stat_get_activity(pg_backend_pid()) a $$;

-- The session `token` stands for, on this connection: raises OR005 when there is
-- none (unknown, expired, signed out, of another server process, or of a user
-- disabled since). A session whose user must replace the password an administrator
-- set is good for nothing else, and for signing out (`changing`: what those need);
-- anything else raises OR001, as the client's refusal would.
CREATE FUNCTION ordav_api._session(token text, changing boolean DEFAULT false)
  RETURNS ordav_api.session
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session;
  -- Read once: the process's start comes from a snapshot of every server process.
  mark uuid := ordav_api._this_backend();
BEGIN
  SELECT x.token_hash, u.id, u.name, u.name_key, a.id, a.code, g.id, coalesce(g.code, ''),
         u.administrator = 1, u.must_change_password = 1
    INTO s
    FROM sessions x
    JOIN users u ON u.id = x.user_id
    JOIN applications a ON a.id = x.application_id
    LEFT JOIN user_groups g ON g.id = u.group_id
   WHERE x.token_hash = sha256(ordav_api._bytes(token)) AND x.backend_pid = pg_backend_pid()
     AND x.backend_mark = mark AND x.expires_at > now()
     AND u.disabled = 0;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'not signed in (the session ended)' USING ERRCODE = 'OR005';
  END IF;
  IF s.must_change AND NOT changing THEN
    RAISE EXCEPTION 'the password an administrator set must first be replaced by one of the '
      'user''s own' USING ERRCODE = 'OR001';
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

-- ---- the writers' turn ----
--
-- Writers take turns on store_info's one row, which no client role may lock itself;
-- every function that changes the store takes the turn first, here. The bounds are
-- the store's, whatever the caller set: the turn is waited for as long as the caller's
-- lock_timeout says, but never unbounded (30 s at most), and for the rest of the
-- caller's transaction statement_timeout is at most 30 s and
-- idle_in_transaction_session_timeout 2 s. They are set with set_config(..., true),
-- which outlasts the function: a SET clause on the function would end with it, and
-- the server arms a statement's timer when the statement starts, so no function
-- bounds the statement that called it.
--
-- A client may still set its own timeouts back and sit idle holding the turn. A writer
-- that has waited 2 s then looks at the holder and ends it when it is a server process
-- of this database, of a role that is one of the store's clients (a member of its
-- desktop role, not of its owner role), idle in its transaction for at least those
-- 2 s; never one at work, such as an import, which it waits for as the caller asked.
-- An ending is recorded in the audit trail, and the writer waits once more.
--
-- The start of a sign-in counts the attempt on the user's own row without the turn, so
-- that sign-ins of different people do not queue: it takes that row the same way
-- (`user_key`), and ends an idle client holding a row of users.

-- The bounds alone: the idle bound and statement_timeout as above, and lock_timeout
-- at most 30 s. Answers the wait the caller asked for, bounded.
CREATE FUNCTION ordav_api._bounds() RETURNS integer
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  most_ms constant integer := 30000;
  asked integer := extract(epoch FROM current_setting('lock_timeout')::interval) * 1000;
  running integer := extract(epoch FROM current_setting('statement_timeout')::interval) * 1000;
BEGIN
  PERFORM set_config('idle_in_transaction_session_timeout', '2000ms', true);
  IF running = 0 OR running > most_ms THEN
    PERFORM set_config('statement_timeout', most_ms || 'ms', true);
  END IF;
  IF asked > 0 AND asked <= most_ms THEN
    RETURN asked;
  END IF;
  PERFORM set_config('lock_timeout', most_ms || 'ms', true);
  RETURN most_ms;
END $$;

CREATE FUNCTION ordav_api._writers_turn(user_key text DEFAULT NULL) RETURNS void
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  idle_ms constant integer := 2000;
  budget integer := ordav_api._bounds();
  first_ms integer := least(budget, idle_ms);
  held regclass := CASE WHEN user_key IS NULL THEN 'store_info' ELSE 'users' END;
  ended text;
BEGIN
  -- Free at once, as it nearly always is: taken without the subtransaction a wait
  -- that may time out needs.
  IF user_key IS NULL THEN
    PERFORM 1 FROM store_info WHERE id = 1 FOR UPDATE SKIP LOCKED;
  ELSE
    PERFORM 1 FROM users u WHERE u.name_key = user_key FOR UPDATE SKIP LOCKED;
  END IF;
  IF FOUND THEN
    RETURN;
  END IF;
  PERFORM set_config('lock_timeout', first_ms || 'ms', true);
  FOR attempt IN 1..2 LOOP
    BEGIN
      IF user_key IS NULL THEN
        PERFORM 1 FROM store_info WHERE id = 1 FOR UPDATE;
      ELSE
        PERFORM 1 FROM users u WHERE u.name_key = user_key FOR UPDATE;
      END IF;
      EXIT;
    EXCEPTION WHEN lock_not_available THEN
      IF attempt = 1 THEN
        ended := ordav_api._end_idle_writer(idle_ms, held);
      END IF;
      IF attempt = 2 OR (ended IS NULL AND budget <= first_ms) THEN
        RAISE EXCEPTION 'the store is busy: another connection holds its writers'' turn'
          USING ERRCODE = 'lock_not_available';
      END IF;
    END;
    PERFORM set_config('lock_timeout', CASE WHEN ended IS NULL THEN budget - first_ms
                                            ELSE first_ms END || 'ms', true);
  END LOOP;
  IF ended IS NOT NULL THEN
    IF user_key IS NOT NULL THEN
      PERFORM ordav_api._writers_turn();  -- the audit trail's, which its chain takes
    END IF;
    PERFORM ordav_api._audit_entry('ordav', ordav_api._origin('writers'' turn'),
                                   'idle-client-ended', '', '', '', ended);
  END IF;
END $$;

-- Ends the server processes holding a row of `held` when they are clients of this
-- store idle in their transaction for `idle_ms` or longer, and says which they were;
-- NULL when there is none such (at work, the owner's, gone already). A holder is an
-- idle process that holds the table lock a row's lock or change takes (which a client
-- can take only through these functions): the row's xmax would name a
-- subtransaction's id, which pg_locks no longer shows once it has ended.
CREATE FUNCTION ordav_api._end_idle_writer(idle_ms integer, held regclass) RETURNS text
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  desktop text := (SELECT r.role_name FROM store_roles r WHERE r.purpose = 'desktop');
  owner text := (SELECT r.role_name FROM store_roles r WHERE r.purpose = 'owner');
  b record;
  said text;
BEGIN
  -- What this transaction read of the server's processes before (a session's check
  -- reads its own) is kept as it was then: the holder is looked at as it is now.
  PERFORM pg_stat_clear_snapshot();
  FOR b IN
    SELECT a.pid, a.usename, clock_timestamp() - a.state_change AS idle_for
      FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid
     WHERE l.locktype = 'relation' AND l.relation = held
       AND l.mode IN ('RowShareLock', 'RowExclusiveLock') AND l.granted
       AND a.pid <> pg_backend_pid()
       AND l.database = (SELECT d.oid FROM pg_database d WHERE d.datname = current_database())
       AND a.state IN ('idle in transaction', 'idle in transaction (aborted)')
       AND a.state_change <= clock_timestamp() - make_interval(secs => idle_ms / 1000.0)
       AND pg_has_role(a.usesysid, desktop, 'MEMBER')
       AND NOT pg_has_role(a.usesysid, owner, 'MEMBER')
  LOOP
    IF pg_terminate_backend(b.pid, 1000) THEN
      said := coalesce(said || '; ', '') || 'server process ' || b.pid || ' of the role '
        || b.usename || ' held ' || CASE WHEN held = 'users'::regclass THEN 'a user''s row'
        ELSE 'the writers'' turn' END || ' idle in its transaction for '
        || round(extract(epoch FROM b.idle_for)::numeric, 1) || ' s: ended';
    END IF;
  END LOOP;
  RETURN said;
END $$;

-- ---- signing in ----

-- Reserves the attempt and answers what the client derives from. outcome is
-- 'begun' (a nonce and the verifier's recipe follow) or 'unknown-application'.
--
-- A known user's attempt is reserved on the user's own row, in the statement that
-- counts it, and needs no writers' turn: parallel attempts on one name queue on that
-- row alone. An unknown name's entry is counted, and the bounded table of them
-- trimmed, in the writers' turn.
CREATE FUNCTION ordav_api.begin_sign_in(name text, application text, origin text)
  RETURNS TABLE (outcome text, nonce text, algorithm text, memory_kib bigint, passes bigint,
                 lanes bigint, salt text)
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  given_name text := coalesce(name, '');
  given_app text := coalesce(application, '');
  key text := ordav_api._key(given_name);
  mark uuid := ordav_api._this_backend();
  app_id bigint;
  u record;
  attempt integer;
  parts text[];
  made text;
BEGIN
  -- Nothing here waits for a lock before the writers' turn below, which bounds the
  -- transaction; the refusal of an unknown application bounds it itself.
  IF mark IS NULL THEN
    RAISE EXCEPTION 'the store cannot tell this connection''s server process from others: '
      'its owner role needs pg_read_all_stats (ordav-admin init, run as a role with '
      'CREATEROLE, grants it)' USING ERRCODE = 'OR001';
  END IF;
  -- Attempts that can no longer be finished. Rows another sign-in is sweeping are left
  -- to it.
  DELETE FROM sign_in_attempts WHERE ctid IN (SELECT x.ctid FROM sign_in_attempts x
    WHERE x.expires_at < now() FOR UPDATE OF x SKIP LOCKED);

  -- An empty application names the store's only one, if it has only one.
  SELECT min(a.id) INTO app_id FROM applications a
   WHERE a.code_key = ordav_api._key(given_app)
      OR (ordav_api._key(given_app) = '' AND (SELECT count(*) FROM applications) = 1);
  IF app_id IS NULL THEN
    PERFORM ordav_api._bounds();
    PERFORM ordav_api._audit_entry(ordav_api._printable(session_user, 64),
      ordav_api._origin(origin), 'sign-in-failed', ordav_api._printable(given_name, 42),
      ordav_api._printable(given_app, 20), '', 'unknown application');
    RETURN QUERY SELECT 'unknown-application', NULL::text, NULL::text, NULL::bigint,
      NULL::bigint, NULL::bigint, NULL::text;
    RETURN;
  END IF;

  -- A disabled user's attempt is not counted: it never succeeds. 0: no attempt was
  -- left, the name is locked. The user's row is taken first, as a writer takes the turn.
  PERFORM ordav_api._writers_turn(key);
  WITH counted AS (
    UPDATE users x SET failed_attempts = x.failed_attempts + 1
     WHERE x.name_key = key AND x.disabled = 0 AND x.locked = 0 AND x.failed_attempts < 5
    RETURNING x.id, x.failed_attempts)
  SELECT x.id, x.password_hash AS verifier, x.disabled = 1 AS disabled,
         CASE WHEN x.disabled = 1 THEN 1 ELSE coalesce(c.failed_attempts, 0) END AS attempt
    INTO u
    FROM users x LEFT JOIN counted c ON c.id = x.id WHERE x.name_key = key;
  IF FOUND THEN
    attempt := u.attempt;
  ELSE
    PERFORM ordav_api._writers_turn();
    DELETE FROM unknown_names WHERE last_at < ordav_api._hours_ago(24);
    INSERT INTO unknown_names AS n (name_key, failed_attempts, locked, last_at)
      VALUES (key, 1, 0, ordav_api._now())
      ON CONFLICT (name_key) DO UPDATE SET failed_attempts = n.failed_attempts + 1,
        last_at = excluded.last_at
      WHERE n.locked = 0 AND n.failed_attempts < 5
      RETURNING n.failed_attempts INTO attempt;
    DELETE FROM unknown_names WHERE name_key IN (SELECT k.name_key FROM unknown_names k
      ORDER BY k.last_at DESC, k.name_key OFFSET 10000);
  END IF;

  -- The recipe: the verifier's own, or for a name that is no user's (or a verifier
  -- that does not read) the standard one over a salt made from the name.
  parts := string_to_array(coalesce(u.verifier, ''), '$');
  IF (array_length(parts, 1) = 8 AND parts[2] = 'ordav-scram'
      AND parts[5] ~ '^m=[0-9]{1,7},t=[0-9]{1,2},p=[0-9]$') IS NOT TRUE THEN
    parts := ARRAY['', '', 'argon2id', '', 'm=65536,t=3,p=1', encode(substring(ordav_api._hmac(
      (SELECT s.unknown_name_secret FROM sign_in_settings s WHERE s.id = 1),
      convert_to(key, 'UTF8')) FROM 1 FOR 16), 'base64')];
  END IF;
  made := encode(sha256(convert_to(gen_random_uuid()::text || gen_random_uuid()::text,
                                   'UTF8')), 'base64');
  INSERT INTO sign_in_attempts (nonce, name, application, name_key, user_id, application_id,
      attempt, disabled, verifier, backend_pid, backend_mark, expires_at)
    VALUES (made, given_name, given_app, key, u.id, app_id, coalesce(attempt, 0),
      coalesce(u.disabled, false), coalesce(u.verifier, ''), pg_backend_pid(), mark,
      now() + interval '5 minutes');
  RETURN QUERY SELECT 'begun'::text, made, parts[3],
    substring(parts[5] FROM '^m=([0-9]+)')::bigint, substring(parts[5] FROM ',t=([0-9]+)')::bigint,
    substring(parts[5] FROM ',p=([0-9]+)$')::bigint, parts[6];
END $$;

-- Checks the proof of an attempt begun on this connection, consumes its nonce, and
-- answers the outcome ('signed-in', 'wrong-credentials', 'locked'), the failures now
-- on record, and on success the session: its token (shown once, kept as sha256),
-- who and where, and the server's signature for the client to check. latin1_proof
-- is the proof from the Latin-1 form of the password, for one set that way by an
-- older desktop (or NULL). resumes is the token of the session this sign-in takes up
-- again, from a desktop whose connection was made anew (or NULL): the new session
-- ends when that one would have, and the outcome is 'session-over' when that one has
-- ended or is no session of this user's for this application.
CREATE FUNCTION ordav_api.finish_sign_in(nonce text, proof text, latin1_proof text,
    origin text, resumes text DEFAULT NULL)
  RETURNS TABLE (outcome text, failed_attempts integer, token text, user_name text,
                 application text, group_code text, administrator boolean,
                 server_signature text, must_change_password boolean)
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  a record;
  stored bytea;
  message bytea;
  expected bytea;
  good boolean := false;
  raw bytea;
  u record;
  resumed_until timestamptz;
  mark uuid := ordav_api._this_backend();  -- once, as in _session
BEGIN
  -- The attempt, with what the answer and the audit need; consumed below, in the
  -- writers' turn, which is taken only once the proof is checked.
  SELECT t.*, c.code AS app_code, coalesce(v.name, ordav_api._printable(t.name, 42)) AS shown,
         string_to_array(t.verifier, '$') AS parts, ordav_api._origin(origin) AS said,
         ordav_api._printable(session_user, 64) AS connected
    INTO a
    FROM sign_in_attempts t JOIN applications c ON c.id = t.application_id
    LEFT JOIN users v ON v.id = t.user_id
   WHERE t.nonce = finish_sign_in.nonce AND t.backend_pid = pg_backend_pid()
     AND t.backend_mark = mark AND t.expires_at >= now();
  IF a.nonce IS NOT NULL THEN
    message := convert_to(a.name || ',' || a.application || ',' || a.nonce, 'UTF8');
    -- Locked (or every attempt before the lock in flight), or disabled: the proof is
    -- not looked at, and the answer is the same whether it was right or not.
    IF NOT a.disabled AND a.attempt > 0 AND a.user_id IS NOT NULL
       AND array_length(a.parts, 1) = 8 THEN
      stored := ordav_api._bytes(a.parts[7]);
      expected := ordav_api._hmac(stored, message);
      good := (length(stored) = 32 AND (
        sha256(coalesce(ordav_api._xor(ordav_api._bytes(proof), expected), '')) = stored
        OR sha256(coalesce(ordav_api._xor(ordav_api._bytes(latin1_proof), expected), ''))
           = stored)) IS TRUE;
    END IF;
    -- The writers' turn, as every writer takes it before it touches a row of the
    -- store's, then the nonce consumed (unless a sweep found it expired meanwhile).
    PERFORM ordav_api._writers_turn();
    DELETE FROM sign_in_attempts x WHERE x.nonce = a.nonce;
  END IF;
  IF a.nonce IS NULL OR NOT FOUND THEN
    RAISE EXCEPTION 'no sign-in was begun with that nonce on this connection (it was '
      'finished already, it expired, or it began elsewhere)' USING ERRCODE = 'OR004';
  END IF;

  outcome := 'wrong-credentials';
  failed_attempts := 0;
  IF a.disabled THEN
    PERFORM ordav_api._audit_entry(a.connected, a.said, 'sign-in-refused', a.shown, a.app_code,
      '', 'user is disabled');
    RETURN NEXT;
    RETURN;
  END IF;
  IF a.attempt = 0 THEN
    PERFORM ordav_api._audit_entry(a.connected, a.said, 'sign-in-refused', a.shown, a.app_code,
      '', 'locked');
    outcome := 'locked';
    failed_attempts := 5;
    RETURN NEXT;
    RETURN;
  END IF;

  IF NOT good THEN
    failed_attempts := a.attempt;
    PERFORM ordav_api._audit_entry(a.connected, a.said, 'sign-in-failed', a.shown, a.app_code,
      '', 'failure ' || a.attempt || ' in a row');
    IF a.attempt >= 5 THEN
      outcome := 'locked';
      IF a.user_id IS NOT NULL THEN
        UPDATE users SET locked = 1 WHERE id = a.user_id AND locked = 0;
      ELSE
        UPDATE unknown_names SET locked = 1 WHERE name_key = a.name_key AND locked = 0;
      END IF;
      IF FOUND THEN
        PERFORM ordav_api._audit_entry(a.connected, a.said, 'user-locked', a.shown, a.app_code,
          '', CASE WHEN a.user_id IS NULL THEN 'no such user; ' ELSE '' END || 'after '
            || a.attempt || ' failed sign-ins');
      END IF;
    END IF;
    RETURN NEXT;
    RETURN;
  END IF;

  -- Right, but locked meanwhile by other attempts' failures: the lock stands.
  UPDATE users x SET failed_attempts = 0 WHERE x.id = a.user_id AND x.locked = 0
  RETURNING x.name, x.administrator = 1 AS administrator,
    coalesce((SELECT g.code FROM user_groups g WHERE g.id = x.group_id), '') AS group_code,
    x.must_change_password = 1 AS must_change
  INTO u;
  IF NOT FOUND THEN
    PERFORM ordav_api._audit_entry(a.connected, a.said, 'sign-in-refused', a.shown, a.app_code,
      '', 'locked');
    outcome := 'locked';
    failed_attempts := 5;
    RETURN NEXT;
    RETURN;
  END IF;

  -- A resumed session is the one it takes up, on a new server process: its row is
  -- consumed (so a token is taken up once) and its end carried over, so that a desktop
  -- that reconnects now and then is still signed out when its time is up. Only the
  -- row's own end counts; nothing the client says about time does. The row's process
  -- may be alive still: whoever holds its token holds that session already.
  IF resumes IS NOT NULL THEN
    DELETE FROM sessions x WHERE x.token_hash = sha256(ordav_api._bytes(resumes))
       AND x.user_id = a.user_id AND x.application_id = a.application_id
       AND x.expires_at > now()
    RETURNING x.expires_at INTO resumed_until;
    IF NOT FOUND THEN
      PERFORM ordav_api._audit_entry(a.connected, a.said, 'sign-in-refused', a.shown,
        a.app_code, '', 'the session it resumes is over');
      outcome := 'session-over';
      RETURN NEXT;
      RETURN;
    END IF;
  END IF;

  -- Sessions past their time. One whose server process has ended is kept until then:
  -- its desktop may take it up again (above).
  DELETE FROM sessions WHERE ctid IN (SELECT x.ctid FROM sessions x
    WHERE x.expires_at < now() FOR UPDATE OF x SKIP LOCKED);
  raw := sha256(convert_to(gen_random_uuid()::text || gen_random_uuid()::text
                           || gen_random_uuid()::text, 'UTF8'));
  INSERT INTO sessions (token_hash, user_id, application_id, backend_pid, backend_mark,
                        started_at, expires_at)
    SELECT sha256(raw), a.user_id, a.application_id, pg_backend_pid(), a.backend_mark, now(),
           least(resumed_until, now() + make_interval(hours => s.session_hours))
      FROM sign_in_settings s WHERE s.id = 1;
  PERFORM ordav_api._audit_entry(a.shown, a.said, 'sign-in', a.shown, a.app_code, '', '');
  outcome := 'signed-in';
  token := encode(raw, 'base64');
  user_name := u.name;
  application := a.app_code;
  group_code := u.group_code;
  administrator := u.administrator;
  must_change_password := u.must_change;
  server_signature := encode(ordav_api._hmac(ordav_api._bytes(a.parts[8]), message), 'base64');
  RETURN NEXT;
END $$;

-- Ends the session: it is forgotten on the server, and audited.
CREATE FUNCTION ordav_api.sign_out(token text, origin text) RETURNS void
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token, true);
BEGIN
  PERFORM ordav_api._writers_turn();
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
  s ordav_api.session := ordav_api._session(token, true);
BEGIN
  RETURN QUERY SELECT s.user_name, s.application, s.group_code, s.administrator;
END $$;

GRANT EXECUTE ON FUNCTION ordav_api.begin_sign_in(text, text, text) TO @desktop@;
GRANT EXECUTE ON FUNCTION ordav_api.finish_sign_in(text, text, text, text, text) TO @desktop@;
GRANT EXECUTE ON FUNCTION ordav_api.sign_out(text, text) TO @desktop@;
GRANT EXECUTE ON FUNCTION ordav_api.session(text) TO @desktop@;
