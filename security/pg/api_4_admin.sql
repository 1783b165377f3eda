-- The administration functions: everything the administration tool and the
-- administration console do to a store on PostgreSQL, for a session whose user the
-- store holds, now, as an enabled administrator (ordav_api._admin checks it at every
-- call). Made as the owner role, like every api_*.sql file (api_1_base.sql), with
-- @tables@ (the tables' schema), @admin@ and the other role names filled in.
--
-- Each writer takes the writers' turn on store_info's row before anything else, so
-- its checks and its change are one step; records its change in the audit trail with
-- the session's user as the actor (never a name the client gives); and moves the
-- change count, notifying the change channel at commit, as the library's own store
-- does. Errors are raised with the SQLSTATEs the client maps to its faults: OR001 not
-- permitted, OR002 conflict, OR003 not found, OR004 bad input; the messages are the
-- library's own.
--
-- No function here returns a password verifier, with one exception: the export's user
-- list carries them when the connecting role is a member of the owner role, who can
-- read the users table anyway. To anyone else an export carries none, and an import
-- keeps the verifier of a user the store already holds.

-- ---------------------------------------------------------------------------------
-- Helpers (granted to nobody; SECURITY DEFINER like every function of the schema, so
-- whoever calls one runs it as the owner, over the store's schema alone). The session's file gives _key (a name's key, as the
-- library folds it), _printable (a caller's text as the trail keeps it), _now (the
-- trail's time), _origin and _audit_entry (one entry, as given), and _admin; the
-- desktop's file gives _changed (the change count moved and told).

CREATE FUNCTION ordav_api._fail(code text, message text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  RAISE EXCEPTION USING ERRCODE = code, MESSAGE = message;
END $f$;

CREATE FUNCTION ordav_api._check_characters(value text, what text) RETURNS void
  LANGUAGE plpgsql IMMUTABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  IF value ~ '[\x01-\x1f\x7f]' THEN
    PERFORM ordav_api._fail('OR004', what || ' may not hold a control character');
  END IF;
END $f$;

-- Words given to an option: not blank, no leading space, no control character, at most
-- `width` characters once trailing spaces are removed.
CREATE FUNCTION ordav_api._check_words(value text, what text, width integer) RETURNS void
  LANGUAGE plpgsql IMMUTABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  clip text := rtrim(COALESCE(value, ''), ' ');
BEGIN
  PERFORM ordav_api._check_characters(value, what);
  IF clip = '' THEN
    PERFORM ordav_api._fail('OR004', what || ' may not be blank');
  END IF;
  IF left(clip, 1) = ' ' THEN
    PERFORM ordav_api._fail('OR004', what || ' may not start with a space');
  END IF;
  IF length(clip) > width THEN
    PERFORM ordav_api._fail('OR004', what || ' "' || left(clip, 40)
      || CASE WHEN length(clip) > 40 THEN '...' ELSE '' END || '" is longer than '
      || width || ' characters');
  END IF;
END $f$;

-- A name given to an administration operation: as words, and every character one
-- Latin-1 has, since the application's session keeps names in Latin-1.
CREATE FUNCTION ordav_api._check_name(value text, what text, width integer) RETURNS void
  LANGUAGE plpgsql IMMUTABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  clip text := rtrim(COALESCE(value, ''), ' ');
BEGIN
  PERFORM ordav_api._check_characters(value, what);
  IF clip ~ '[^\x01-\xff]' THEN
    PERFORM ordav_api._fail('OR004', what || ' "' || left(clip, 40) || '" holds "'
      || substring(clip from '[^\x01-\xff]') || '", which the application cannot keep: a '
      || 'name may use the letters of Western European languages (Latin-1)');
  END IF;
  PERFORM ordav_api._check_words(value, what, width);
END $f$;

-- Free text (a group's name, a version text): may be blank.
CREATE FUNCTION ordav_api._check_text(value text, what text, width integer) RETURNS void
  LANGUAGE plpgsql IMMUTABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  PERFORM ordav_api._check_characters(value, what);
  IF length(rtrim(COALESCE(value, ''), ' ')) > width THEN
    PERFORM ordav_api._fail('OR004', what || ' is longer than ' || width || ' characters');
  END IF;
END $f$;

-- One printable ASCII character, as control security's two characters are.
CREATE FUNCTION ordav_api._check_scc(value text, what text) RETURNS void
  LANGUAGE plpgsql IMMUTABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  IF value IS NULL OR value !~ '^[\x20-\x7e]$' THEN
    PERFORM ordav_api._fail('OR004', what || ' must be one printable character');
  END IF;
END $f$;

-- A procedure pattern: a name, or a name with one "*" at its end.
CREATE FUNCTION ordav_api._check_pattern(pattern text) RETURNS void
  LANGUAGE plpgsql IMMUTABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  -- Found in the key, since folding may change a name's length ("ß" becomes "SS").
  k text := ordav_api._key(COALESCE(pattern, ''));
  star integer := position('*' in k);
BEGIN
  PERFORM ordav_api._check_name(pattern, 'procedure', 255);
  IF star > 0 AND star <> length(k) THEN
    PERFORM ordav_api._fail('OR004',
      'a procedure pattern may hold one "*", at its end ("PELUN:*", "*")');
  END IF;
END $f$;

CREATE FUNCTION ordav_api._check_subject(kind text, name text) RETURNS void
  LANGUAGE plpgsql IMMUTABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  IF kind = 'user' THEN
    PERFORM ordav_api._check_name(name, 'user name', 30);
  ELSIF kind = 'group' THEN
    PERFORM ordav_api._check_name(name, 'group code', 4);
  ELSIF kind IS DISTINCT FROM 'everyone' THEN
    PERFORM ordav_api._fail('OR004', 'a rule''s subject is a user, a group or everyone');
  END IF;
END $f$;

CREATE FUNCTION ordav_api._check_rule_application(application text) RETURNS void
  LANGUAGE plpgsql IMMUTABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  IF application IS DISTINCT FROM '*' THEN
    PERFORM ordav_api._check_name(application, 'application', 12);
  END IF;
END $f$;

-- The id of a named row, or OR003 naming it ("no user \"ana\"").
CREATE FUNCTION ordav_api._user_id(name text) RETURNS bigint
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  found bigint;
BEGIN
  SELECT id INTO found FROM users WHERE name_key = ordav_api._key(name);
  IF found IS NULL THEN
    PERFORM ordav_api._fail('OR003', 'no user "' || ordav_api._printable(name, 255) || '"');
  END IF;
  RETURN found;
END $f$;

CREATE FUNCTION ordav_api._group_id(code text) RETURNS bigint
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  found bigint;
BEGIN
  SELECT id INTO found FROM user_groups WHERE code_key = ordav_api._key(code);
  IF found IS NULL THEN
    PERFORM ordav_api._fail('OR003', 'no group "' || ordav_api._printable(code, 255) || '"');
  END IF;
  RETURN found;
END $f$;

CREATE FUNCTION ordav_api._application_id(code text) RETURNS bigint
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  found bigint;
BEGIN
  SELECT id INTO found FROM applications WHERE code_key = ordav_api._key(code);
  IF found IS NULL THEN
    PERFORM ordav_api._fail('OR003',
      'no application "' || ordav_api._printable(code, 255) || '"');
  END IF;
  RETURN found;
END $f$;

-- The start of every administration writer: the writers' turn, then the session,
-- which must be an enabled administrator's as the store stands now. Returns the
-- session's user as the store spells it: the actor of what follows.
CREATE FUNCTION ordav_api._admin_turn(token text, what text) RETURNS text
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  s record;
BEGIN
  PERFORM ordav_api._writers_turn();
  SELECT * INTO s FROM ordav_api._admin(token, what);
  RETURN s.user_name;
END $f$;

-- Records a change in the audit trail (the trigger links it into the chain): the
-- time is the server's, the actor the session's user, and the origin says which
-- database role the change came through before what the client says of itself.
CREATE FUNCTION ordav_api._audit_change(actor text, origin text, action text, user_name text,
    application text, proc_name text, detail text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  PERFORM ordav_api._audit_entry(ordav_api._printable(actor, 255),
    ordav_api._printable(ordav_api._origin(COALESCE(origin, '')), 255), action,
    ordav_api._printable(user_name, 255), ordav_api._printable(application, 255),
    ordav_api._printable(proc_name, 255), ordav_api._printable(detail, 1000));
END $f$;

-- A password verifier as the store keeps it (the client made it from the password).
CREATE FUNCTION ordav_api._check_verifier_text(verifier text, what text) RETURNS void
  LANGUAGE plpgsql IMMUTABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  IF verifier IS NULL OR verifier !~ '^\$ordav-scram\$argon2id?\$v=19\$m=[0-9]{1,10},t=[0-9]{1,10},p=[0-9]{1,10}\$[A-Za-z0-9+/=]{1,200}\$[A-Za-z0-9+/=]{1,200}\$[A-Za-z0-9+/=]{1,200}$' THEN
    PERFORM ordav_api._fail('OR004', what || ': not a password verifier this store keeps');
  END IF;
END $f$;

-- Users as the library reads them (its kUserColumns), the verifier blank: every one
-- (key NULL) or the one of that key, by key.
CREATE FUNCTION ordav_api._users(wanted text)
  RETURNS TABLE (name text, group_code text, disabled integer, locked integer,
                 failed_attempts integer, hide_tree integer, floating integer, created_at text,
                 password_hash text, id bigint, administrator integer,
                 must_change_password integer)
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
BEGIN
  RETURN QUERY
    SELECT u.name, COALESCE(g.code, ''), u.disabled, u.locked, u.failed_attempts, u.hide_tree,
           u.floating, u.created_at, ''::text, u.id, u.administrator, u.must_change_password
    FROM users u LEFT JOIN user_groups g ON g.id = u.group_id
    WHERE wanted IS NULL OR u.name_key = wanted
    ORDER BY u.name_key;
END $f$;

-- The columns the library reads a rule by (its kRuleColumns), and their sort keys.
CREATE VIEW ordav_api._rule_rows AS
  SELECT r.subject_kind, COALESCE(u.name, g.code, '') AS subject_name,
         COALESCE(a.code, '*') AS application, r.proc_name, r.effect, r.r_add, r.r_modify,
         r.r_delete, r.r_view_only, r.application_id, a.code_key AS application_key,
         u.name_key AS user_key, g.code_key AS group_key, r.proc_key, r.user_id, r.group_id
  FROM rules r
  LEFT JOIN applications a ON a.id = r.application_id
  LEFT JOIN users u ON u.id = r.user_id
  LEFT JOIN user_groups g ON g.id = r.group_id;

-- Read by the functions above only, as their owner.
REVOKE ALL ON ordav_api._rule_rows FROM PUBLIC;

-- ---------------------------------------------------------------------------------
-- Users.

-- `must_change`: the password is the administrator's, and the user chooses a new one at
-- the next sign-in before anything else.
CREATE FUNCTION ordav_api.add_user(token text, name text, group_code text, verifier text,
    hide_tree boolean, floating boolean, must_change boolean, origin text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'adding a user');
  group_id bigint;
BEGIN
  PERFORM ordav_api._check_name(name, 'user name', 30);
  IF COALESCE(group_code, '') <> '' THEN
    PERFORM ordav_api._check_name(group_code, 'group code', 4);
  END IF;
  PERFORM ordav_api._check_verifier_text(verifier, 'user "' || name || '"');
  IF EXISTS (SELECT 1 FROM users WHERE name_key = ordav_api._key(name)) THEN
    PERFORM ordav_api._fail('OR002', 'user "' || name || '" exists already');
  END IF;
  IF COALESCE(group_code, '') <> '' THEN
    group_id := ordav_api._group_id(group_code);
  END IF;
  -- A name guessed before it was a user's starts afresh as one.
  DELETE FROM unknown_names WHERE name_key = ordav_api._key(name);
  INSERT INTO users (name, name_key, group_id, password_hash, hide_tree, floating, created_at,
                     administrator, must_change_password)
  VALUES (ordav_api._printable(name, 255), ordav_api._key(name), group_id, verifier,
          hide_tree::integer, floating::integer, ordav_api._now(), 0, must_change::integer);
  PERFORM ordav_api._audit_change(actor, origin, 'user-added', name, '', '',
    'group ' || CASE WHEN COALESCE(group_code, '') = '' THEN 'none' ELSE group_code END
    || CASE WHEN must_change THEN '; must choose a new password' ELSE '' END);
  PERFORM ordav_api._changed();
END $f$;

-- A password an administrator sets for someone else is theirs to replace at the next
-- sign-in; their own stays as set.
CREATE FUNCTION ordav_api.set_password(token text, name text, verifier text, origin text)
  RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'setting a password');
  row_id bigint;
  must_change boolean;
BEGIN
  PERFORM ordav_api._check_name(name, 'user name', 30);
  PERFORM ordav_api._check_verifier_text(verifier, 'user "' || name || '"');
  row_id := ordav_api._user_id(name);
  must_change := ordav_api._key(name) <> ordav_api._key(actor);
  UPDATE users u SET password_hash = verifier, must_change_password = must_change::integer
  WHERE u.id = row_id;
  PERFORM ordav_api._audit_change(actor, origin, 'password-set', name, '', '',
    CASE WHEN must_change THEN 'must choose a new password at the next sign-in' ELSE '' END);
  PERFORM ordav_api._changed();
END $f$;

CREATE FUNCTION ordav_api.set_disabled(token text, name text, disabled boolean, origin text)
  RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'disabling or enabling a user');
  row_id bigint;
BEGIN
  PERFORM ordav_api._check_name(name, 'user name', 30);
  row_id := ordav_api._user_id(name);
  UPDATE users u SET disabled = set_disabled.disabled::integer WHERE u.id = row_id;
  PERFORM ordav_api._audit_change(actor, origin,
    CASE WHEN disabled THEN 'user-disabled' ELSE 'user-enabled' END, name, '', '', '');
  PERFORM ordav_api._changed();
END $f$;

CREATE FUNCTION ordav_api.unlock_user(token text, name text, origin text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'unlocking a user');
  row_id bigint;
BEGIN
  PERFORM ordav_api._check_name(name, 'user name', 30);
  row_id := ordav_api._user_id(name);
  UPDATE users u SET locked = 0, failed_attempts = 0 WHERE u.id = row_id;
  PERFORM ordav_api._audit_change(actor, origin, 'user-unlocked', name, '', '', '');
  PERFORM ordav_api._changed();
END $f$;

CREATE FUNCTION ordav_api.set_user_group(token text, name text, group_code text, origin text)
  RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'changing a user''s group');
  row_id bigint;
  grp_id bigint;
BEGIN
  PERFORM ordav_api._check_name(name, 'user name', 30);
  IF COALESCE(group_code, '') <> '' THEN
    PERFORM ordav_api._check_name(group_code, 'group code', 4);
  END IF;
  row_id := ordav_api._user_id(name);
  IF COALESCE(group_code, '') <> '' THEN
    grp_id := ordav_api._group_id(group_code);
  END IF;
  UPDATE users u SET group_id = grp_id WHERE u.id = row_id;
  PERFORM ordav_api._audit_change(actor, origin, 'user-changed', name, '', '',
    'group ' || CASE WHEN COALESCE(group_code, '') = '' THEN 'none' ELSE group_code END);
  PERFORM ordav_api._changed();
END $f$;

-- Another user's preferences (a session changes its own through the desktop's
-- function).
CREATE FUNCTION ordav_api.set_user_preferences(token text, name text, hide_tree boolean,
    floating boolean, origin text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'changing another user''s preferences');
  row_id bigint;
BEGIN
  PERFORM ordav_api._check_name(name, 'user name', 30);
  row_id := ordav_api._user_id(name);
  UPDATE users u SET hide_tree = set_user_preferences.hide_tree::integer,
                     floating = set_user_preferences.floating::integer
  WHERE u.id = row_id;
  PERFORM ordav_api._audit_change(actor, origin, 'user-changed', name, '', '',
    'hide tree ' || CASE WHEN hide_tree THEN 'yes' ELSE 'no' END || ', floating '
    || CASE WHEN floating THEN 'yes' ELSE 'no' END);
  PERFORM ordav_api._changed();
END $f$;

CREATE FUNCTION ordav_api.set_administrator(token text, name text, administrator boolean,
    origin text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'making or unmaking an administrator');
  row_id bigint;
BEGIN
  PERFORM ordav_api._check_name(name, 'user name', 30);
  row_id := ordav_api._user_id(name);
  UPDATE users u SET administrator = set_administrator.administrator::integer
  WHERE u.id = row_id;
  IF NOT administrator
     AND NOT EXISTS (SELECT 1 FROM users u WHERE u.administrator = 1 AND u.disabled = 0) THEN
    PERFORM ordav_api._fail('OR002', '"' || ordav_api._printable(name, 255)
      || '" is the store''s last enabled administrator');
  END IF;
  PERFORM ordav_api._audit_change(actor, origin, 'user-changed', name, '', '',
    CASE WHEN administrator THEN 'made an administrator' ELSE 'no longer an administrator' END);
  PERFORM ordav_api._changed();
END $f$;

CREATE FUNCTION ordav_api.list_users(token text)
  RETURNS TABLE (name text, group_code text, disabled integer, locked integer,
                 failed_attempts integer, hide_tree integer, floating integer, created_at text,
                 password_hash text, id bigint, administrator integer,
                 must_change_password integer)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  PERFORM ordav_api._admin(token, 'listing users');
  RETURN QUERY SELECT * FROM ordav_api._users(NULL);
END $f$;

-- Any user, for an administrator (a session reads its own user through the desktop's
-- function).
CREATE FUNCTION ordav_api.find_user(token text, user_name text)
  RETURNS TABLE (name text, group_code text, disabled integer, locked integer,
                 failed_attempts integer, hide_tree integer, floating integer, created_at text,
                 password_hash text, id bigint, administrator integer,
                 must_change_password integer)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  PERFORM ordav_api._admin(token, 'reading another user');
  RETURN QUERY SELECT * FROM ordav_api._users(ordav_api._key(user_name));
END $f$;

-- ---------------------------------------------------------------------------------
-- Groups and applications.

CREATE FUNCTION ordav_api.add_group(token text, code text, name text, origin text)
  RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'adding a group');
BEGIN
  PERFORM ordav_api._check_name(code, 'group code', 4);
  PERFORM ordav_api._check_text(name, 'group name', 60);
  IF EXISTS (SELECT 1 FROM user_groups g WHERE g.code_key = ordav_api._key(code)) THEN
    PERFORM ordav_api._fail('OR002', 'group "' || code || '" exists already');
  END IF;
  INSERT INTO user_groups (code, code_key, name)
  VALUES (ordav_api._printable(code, 255), ordav_api._key(code),
          ordav_api._printable(name, 255));
  PERFORM ordav_api._audit_change(actor, origin, 'group-added', '', '', '',
                                  code || ' ' || COALESCE(name, ''));
  PERFORM ordav_api._changed();
END $f$;

CREATE FUNCTION ordav_api.rename_group(token text, code text, name text, origin text)
  RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'renaming a group');
  row_id bigint;
BEGIN
  PERFORM ordav_api._check_name(code, 'group code', 4);
  PERFORM ordav_api._check_text(name, 'group name', 60);
  row_id := ordav_api._group_id(code);
  UPDATE user_groups g SET name = ordav_api._printable(rename_group.name, 255)
  WHERE g.id = row_id;
  PERFORM ordav_api._audit_change(actor, origin, 'group-changed', '', '', '',
                                  code || ' ' || COALESCE(name, ''));
  PERFORM ordav_api._changed();
END $f$;

CREATE FUNCTION ordav_api.remove_group(token text, code text, origin text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'removing a group');
  row_id bigint;
  members bigint;
BEGIN
  PERFORM ordav_api._check_name(code, 'group code', 4);
  row_id := ordav_api._group_id(code);
  SELECT count(*) INTO members FROM users u WHERE u.group_id = row_id;
  IF members > 0 THEN
    PERFORM ordav_api._fail('OR002',
      'group "' || code || '" still has ' || members || ' user(s)');
  END IF;
  DELETE FROM user_groups g WHERE g.id = row_id;
  PERFORM ordav_api._audit_change(actor, origin, 'group-removed', '', '', '', code);
  PERFORM ordav_api._changed();
END $f$;

CREATE FUNCTION ordav_api.add_application(token text, code text, version_text text,
    origin text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'adding an application');
BEGIN
  PERFORM ordav_api._check_name(code, 'application', 12);
  PERFORM ordav_api._check_text(version_text, 'version text', 60);
  IF code = '*' THEN
    PERFORM ordav_api._fail('OR004', '"*" stands for every application; it cannot be one');
  END IF;
  IF EXISTS (SELECT 1 FROM applications a WHERE a.code_key = ordav_api._key(code)) THEN
    PERFORM ordav_api._fail('OR002', 'application "' || code || '" exists already');
  END IF;
  INSERT INTO applications (code, code_key, version_text)
  VALUES (ordav_api._printable(code, 255), ordav_api._key(code),
          ordav_api._printable(version_text, 255));
  PERFORM ordav_api._audit_change(actor, origin, 'application-added', '', code, '',
                                  COALESCE(version_text, ''));
  PERFORM ordav_api._changed();
END $f$;

CREATE FUNCTION ordav_api.set_version_text(token text, code text, version_text text,
    origin text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'changing an application');
  row_id bigint;
BEGIN
  PERFORM ordav_api._check_name(code, 'application', 12);
  PERFORM ordav_api._check_text(version_text, 'version text', 60);
  row_id := ordav_api._application_id(code);
  UPDATE applications a SET version_text = ordav_api._printable(set_version_text.version_text,
                                                                255)
  WHERE a.id = row_id;
  PERFORM ordav_api._audit_change(actor, origin, 'application-changed', '', code, '',
                                  'version text ' || COALESCE(version_text, ''));
  PERFORM ordav_api._changed();
END $f$;

CREATE FUNCTION ordav_api.remove_application(token text, code text, origin text)
  RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'removing an application');
  row_id bigint;
BEGIN
  PERFORM ordav_api._check_name(code, 'application', 12);
  row_id := ordav_api._application_id(code);
  DELETE FROM applications a WHERE a.id = row_id;
  PERFORM ordav_api._audit_change(actor, origin, 'application-removed', '', code, '', '');
  PERFORM ordav_api._changed();
END $f$;

-- ---------------------------------------------------------------------------------
-- Procedure rules.

-- The row ids a rule's application and subject name, or OR003.
CREATE FUNCTION ordav_api._rule_key(application text, kind text, name text,
    OUT application_id bigint, OUT user_id bigint, OUT group_id bigint)
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  IF application <> '*' THEN
    application_id := ordav_api._application_id(application);
  END IF;
  IF kind = 'user' THEN
    user_id := ordav_api._user_id(name);
  ELSIF kind = 'group' THEN
    group_id := ordav_api._group_id(name);
  END IF;
END $f$;

CREATE FUNCTION ordav_api._subject_text(kind text, name text) RETURNS text
  LANGUAGE sql IMMUTABLE SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
  SELECT CASE kind WHEN 'everyone' THEN 'everyone' ELSE kind || ':' || name END
$f$;

-- Removes the subject's rule for the application and pattern; true when there was one.
CREATE FUNCTION ordav_api._delete_rule(k record, kind text, procedure text) RETURNS boolean
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  gone integer;
BEGIN
  DELETE FROM rules r
  WHERE COALESCE(r.application_id, 0) = COALESCE(k.application_id, 0)
    AND r.subject_kind = kind AND COALESCE(r.user_id, 0) = COALESCE(k.user_id, 0)
    AND COALESCE(r.group_id, 0) = COALESCE(k.group_id, 0)
    AND r.proc_key = ordav_api._key(procedure);
  GET DIAGNOSTICS gone = ROW_COUNT;
  RETURN gone > 0;
END $f$;

-- Sets an allow (with its rights) or a deny, replacing the subject's rule for the same
-- application and pattern.
CREATE FUNCTION ordav_api.set_rule(token text, application text, subject_kind text,
    subject_name text, procedure text, effect text, r_add boolean, r_modify boolean,
    r_delete boolean, r_view_only boolean, origin text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'setting a rule');
  k record;
  allow boolean := effect = 'allow';
  detail text;
BEGIN
  PERFORM ordav_api._check_rule_application(application);
  PERFORM ordav_api._check_subject(subject_kind, subject_name);
  PERFORM ordav_api._check_pattern(procedure);
  IF effect IS NULL OR effect NOT IN ('allow', 'deny') THEN
    PERFORM ordav_api._fail('OR004', 'a rule''s effect is allow or deny');
  END IF;
  k := ordav_api._rule_key(application, subject_kind, subject_name);
  PERFORM ordav_api._delete_rule(k, subject_kind, procedure);
  INSERT INTO rules (application_id, subject_kind, user_id, group_id, proc_name, proc_key,
                     effect, r_add, r_modify, r_delete, r_view_only)
  VALUES (k.application_id, subject_kind, k.user_id, k.group_id,
          ordav_api._printable(procedure, 255), ordav_api._key(procedure), effect,
          (allow AND r_add)::integer, (allow AND r_modify)::integer,
          (allow AND r_delete)::integer, (allow AND r_view_only)::integer);
  detail := effect || ' ' || procedure || ' for ' ||
            ordav_api._subject_text(subject_kind, subject_name) || ' in ' || application;
  IF allow THEN
    detail := detail || ' rights ' || r_add::integer || r_modify::integer || r_delete::integer
              || r_view_only::integer;
  END IF;
  PERFORM ordav_api._audit_change(actor, origin, 'rule-set',
    CASE WHEN subject_kind = 'user' THEN subject_name ELSE '' END, application, procedure,
    detail);
  PERFORM ordav_api._changed();
END $f$;

CREATE FUNCTION ordav_api.revoke_rule(token text, application text, subject_kind text,
    subject_name text, procedure text, origin text) RETURNS boolean
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'revoking a rule');
  k record;
BEGIN
  PERFORM ordav_api._check_rule_application(application);
  PERFORM ordav_api._check_subject(subject_kind, subject_name);
  PERFORM ordav_api._check_pattern(procedure);
  k := ordav_api._rule_key(application, subject_kind, subject_name);
  IF NOT ordav_api._delete_rule(k, subject_kind, procedure) THEN
    RETURN false;
  END IF;
  PERFORM ordav_api._audit_change(actor, origin, 'rule-revoked',
    CASE WHEN subject_kind = 'user' THEN subject_name ELSE '' END, application, procedure,
    'rule of ' || ordav_api._subject_text(subject_kind, subject_name) || ' for ' || procedure
    || ' in ' || application);
  PERFORM ordav_api._changed();
  RETURN true;
END $f$;

-- The rules, filtered: '' for any application ('*' for the rules of every
-- application), any subject (subject_kind ''), any procedure.
CREATE FUNCTION ordav_api.list_rules(token text, f_application text, f_kind text,
    f_name text, f_procedure text)
  RETURNS TABLE (subject_kind text, subject_name text, application text, proc_name text,
                 effect text, r_add integer, r_modify integer, r_delete integer,
                 r_view_only integer)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  want_app text := COALESCE(f_application, '');
  want_kind text := COALESCE(f_kind, '');
  want_name text := ordav_api._key(f_name);
  want_proc text := COALESCE(f_procedure, '');
BEGIN
  PERFORM ordav_api._admin(token, 'listing rules');
  RETURN QUERY
    SELECT r.subject_kind, r.subject_name, r.application, r.proc_name, r.effect, r.r_add,
           r.r_modify, r.r_delete, r.r_view_only
    FROM ordav_api._rule_rows r
    WHERE (want_app = '' OR (want_app = '*' AND r.application_id IS NULL)
           OR (want_app <> '*' AND r.application_key = ordav_api._key(want_app)))
      AND (want_kind = '' OR (r.subject_kind = want_kind
           AND (want_kind = 'everyone' OR (want_kind = 'user' AND r.user_key = want_name)
                OR (want_kind = 'group' AND r.group_key = want_name))))
      AND (want_proc = '' OR r.proc_key = ordav_api._key(want_proc))
    ORDER BY COALESCE(r.application_key, ''), r.subject_kind,
             COALESCE(r.user_key, r.group_key, ''), r.proc_key;
END $f$;


-- What decides for any user of an application, for explain: every rule of the user,
-- the user's group and everyone for the application (or for every application); the
-- client weighs them as it weighs a session's own. An unknown user gets none; an
-- unknown application is OR003.
CREATE FUNCTION ordav_api.user_rules(token text, user_name text, app_code text)
  RETURNS TABLE (subject_kind text, subject_name text, application text, proc_name text,
                 effect text, r_add integer, r_modify integer, r_delete integer,
                 r_view_only integer)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  app_id bigint;
  u record;
BEGIN
  PERFORM ordav_api._admin(token, 'explaining a decision');
  app_id := ordav_api._application_id(app_code);
  SELECT x.id, x.group_id INTO u FROM users x WHERE x.name_key = ordav_api._key(user_name);
  IF u.id IS NULL THEN
    RETURN;
  END IF;
  RETURN QUERY
    SELECT r.subject_kind, r.subject_name, r.application, r.proc_name, r.effect, r.r_add,
           r.r_modify, r.r_delete, r.r_view_only
    FROM ordav_api._rule_rows r
    WHERE (r.application_id = app_id OR r.application_id IS NULL)
      AND (r.user_id = u.id OR r.group_id = u.group_id OR r.subject_kind = 'everyone');
END $f$;

-- ---------------------------------------------------------------------------------
-- Control security, for any application and group.

CREATE FUNCTION ordav_api.set_procedure_security(token text, application text,
    procedure text, defined boolean, origin text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'setting control security');
  app_id bigint;
BEGIN
  PERFORM ordav_api._check_name(application, 'application', 12);
  PERFORM ordav_api._check_name(procedure, 'procedure', 255);
  app_id := ordav_api._application_id(application);
  DELETE FROM procedure_security p
  WHERE p.application_id = app_id AND p.proc_key = ordav_api._key(procedure);
  INSERT INTO procedure_security (application_id, proc_name, proc_key, defined)
  VALUES (app_id, ordav_api._printable(procedure, 255), ordav_api._key(procedure),
          defined::integer);
  PERFORM ordav_api._audit_change(actor, origin, 'control-security-set', '', application,
    procedure, 'control security ' || CASE WHEN defined THEN 'defined' ELSE 'not defined' END);
  PERFORM ordav_api._changed();
END $f$;

-- A rule of "  " removes the control's row.
CREATE FUNCTION ordav_api.set_control_rule(token text, application text, procedure text,
    control text, group_code text, noejec text, ver text, origin text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'setting control security');
  app_id bigint;
  grp_id bigint;
BEGIN
  PERFORM ordav_api._check_name(application, 'application', 12);
  PERFORM ordav_api._check_name(procedure, 'procedure', 255);
  PERFORM ordav_api._check_name(control, 'control', 41);
  PERFORM ordav_api._check_name(group_code, 'group code', 4);
  PERFORM ordav_api._check_scc(noejec, 'SCCNOEJEC');
  PERFORM ordav_api._check_scc(ver, 'SCCVER');
  app_id := ordav_api._application_id(application);
  grp_id := ordav_api._group_id(group_code);
  DELETE FROM control_rules c
  WHERE c.application_id = app_id AND c.proc_key = ordav_api._key(procedure)
    AND c.control_key = ordav_api._key(control) AND c.group_id = grp_id;
  IF noejec <> ' ' OR ver <> ' ' THEN
    INSERT INTO control_rules (application_id, proc_name, proc_key, control, control_key,
                               group_id, noejec, ver)
    VALUES (app_id, ordav_api._printable(procedure, 255), ordav_api._key(procedure),
            ordav_api._printable(control, 255), ordav_api._key(control),
            grp_id, noejec, ver);
  END IF;
  PERFORM ordav_api._audit_change(actor, origin, 'control-security-set', '', application,
    procedure, control || ' for group ' || group_code || ': "' || noejec || ver || '"');
  PERFORM ordav_api._changed();
END $f$;

-- ---------------------------------------------------------------------------------
-- The palette's administration: options' words, refused options shown, requests.

CREATE FUNCTION ordav_api.set_option_alias(token text, application text, procedure text,
    words text, origin text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'giving an option words');
  app_id bigint;
BEGIN
  PERFORM ordav_api._check_name(application, 'application code', 12);
  PERFORM ordav_api._check_name(procedure, 'procedure', 255);
  PERFORM ordav_api._check_words(words, 'words', 255);
  app_id := ordav_api._application_id(application);
  INSERT INTO option_aliases (application_id, proc_name, proc_key, words)
  VALUES (app_id, procedure, ordav_api._key(procedure), words)
  ON CONFLICT (application_id, proc_key)
  DO UPDATE SET proc_name = excluded.proc_name, words = excluded.words;
  PERFORM ordav_api._audit_change(actor, origin, 'alias-set', '', application, procedure,
                                  words);
  PERFORM ordav_api._changed();
END $f$;

CREATE FUNCTION ordav_api.remove_option_alias(token text, application text, procedure text,
    origin text) RETURNS boolean
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'taking an option''s words away');
  app_id bigint;
  gone integer;
BEGIN
  PERFORM ordav_api._check_name(application, 'application code', 12);
  PERFORM ordav_api._check_name(procedure, 'procedure', 255);
  app_id := ordav_api._application_id(application);
  DELETE FROM option_aliases o
  WHERE o.application_id = app_id AND o.proc_key = ordav_api._key(procedure);
  GET DIAGNOSTICS gone = ROW_COUNT;
  IF gone = 0 THEN
    RETURN false;
  END IF;
  PERFORM ordav_api._audit_change(actor, origin, 'alias-removed', '', application, procedure,
                                  '');
  PERFORM ordav_api._changed();
  RETURN true;
END $f$;

CREATE FUNCTION ordav_api.set_show_refused(token text, application text, show boolean,
    origin text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'showing or hiding refused options');
  app_id bigint;
BEGIN
  PERFORM ordav_api._check_name(application, 'application code', 12);
  app_id := ordav_api._application_id(application);
  INSERT INTO palette_settings (application_id, show_refused) VALUES (app_id, show::integer)
  ON CONFLICT (application_id) DO UPDATE SET show_refused = excluded.show_refused;
  PERFORM ordav_api._audit_change(actor, origin, 'application-changed', '', application, '',
    'refused options in the palette: ' || CASE WHEN show THEN 'shown' ELSE 'hidden' END);
  PERFORM ordav_api._changed();
END $f$;

-- The requests, oldest first ('' for every application).
CREATE FUNCTION ordav_api.list_access_requests(token text, app_code text)
  RETURNS TABLE (at text, user_name text, application text, proc_name text,
                 deciding_rule text)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  PERFORM ordav_api._admin(token, 'reading the access requests');
  IF COALESCE(app_code, '') <> '' THEN
    PERFORM ordav_api._check_name(app_code, 'application code', 12);
  END IF;
  RETURN QUERY
    SELECT r.at, u.name, a.code, r.proc_name, r.deciding_rule
    FROM access_requests r JOIN users u ON u.id = r.user_id
    JOIN applications a ON a.id = r.application_id
    WHERE COALESCE(app_code, '') = ''
       OR a.code_key = ordav_api._key(app_code)
    ORDER BY r.id;
END $f$;

-- ---------------------------------------------------------------------------------
-- The audit trail, and the store's facts.

-- The entries that pass the filters given, newest first, at most `lim` (0: all).
-- Only the filters given become conditions, so each query takes the index its
-- filters have; every value is bound, none is part of the statement's text.
CREATE FUNCTION ordav_api.query_audit(token text, f_user text, f_action text, f_since text,
    f_actor text, f_application text, f_before bigint, f_limit bigint)
  RETURNS TABLE (id bigint, at text, actor text, origin text, action text, user_name text,
                 application text, proc_name text, detail text, hash text)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  statement text := 'SELECT a.id, a.at, a.actor, a.origin, a.action, a.user_name, '
    'a.application, a.proc_name, a.detail, a.hash FROM audit a';
  joint text := ' WHERE ';
BEGIN
  PERFORM ordav_api._admin(token, 'reading the audit trail');
  IF COALESCE(f_since, '') <> ''
     AND (length(f_since) > 40 OR f_since !~ '^[0-9T:.Z -]*$') THEN
    PERFORM ordav_api._fail('OR004', 'since is a UTC time like 2026-12-22T18:40:00Z');
  END IF;
  PERFORM ordav_api._check_text(f_action, 'action', 40);
  PERFORM ordav_api._check_text(f_actor, 'actor', 200);
  PERFORM ordav_api._check_text(f_application, 'application', 12);
  IF f_before < 0 THEN
    PERFORM ordav_api._fail('OR004', 'before: expected an entry''s number');
  END IF;
  IF COALESCE(f_user, '') <> '' THEN
    statement := statement || joint || 'a.user_key = $1';
    joint := ' AND ';
  END IF;
  IF COALESCE(f_action, '') <> '' THEN
    statement := statement || joint || 'a.action = $2';
    joint := ' AND ';
  END IF;
  IF COALESCE(f_since, '') <> '' THEN
    statement := statement || joint || 'a.at >= $3';
    joint := ' AND ';
  END IF;
  IF COALESCE(f_actor, '') <> '' THEN
    statement := statement || joint || 'a.actor = $4';
    joint := ' AND ';
  END IF;
  IF COALESCE(f_application, '') <> '' THEN
    statement := statement || joint || 'upper(a.application) = $5';
    joint := ' AND ';
  END IF;
  IF COALESCE(f_before, 0) > 0 THEN
    statement := statement || joint || 'a.id < $6';
  END IF;
  statement := statement || ' ORDER BY a.id DESC';
  IF COALESCE(f_limit, 0) > 0 THEN
    statement := statement || ' LIMIT $7';
  END IF;
  RETURN QUERY EXECUTE statement
    USING ordav_api._key(f_user), f_action, f_since, f_actor, ordav_api._key(f_application),
          f_before, f_limit;
END $f$;

-- The trail in id order, a piece at a time, with each entry's hash and user key: what
-- the client walks to verify the chain, and what an export writes.
CREATE FUNCTION ordav_api.audit_page(token text, after_id bigint, upto_id bigint,
    lim integer)
  RETURNS TABLE (id bigint, at text, actor text, origin text, action text, user_name text,
                 application text, proc_name text, detail text, hash text, user_key text)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  PERFORM ordav_api._admin(token, 'reading the audit trail');
  RETURN QUERY
    SELECT a.id, a.at, a.actor, a.origin, a.action, a.user_name, a.application, a.proc_name,
           a.detail, a.hash, a.user_key
    FROM audit a WHERE a.id > after_id AND (upto_id IS NULL OR a.id <= upto_id)
    ORDER BY a.id LIMIT GREATEST(1, LEAST(COALESCE(lim, 2000), 10000));
END $f$;

-- The latest entry with its hash (no row for an empty trail).
CREATE FUNCTION ordav_api.audit_head(token text)
  RETURNS TABLE (id bigint, at text, actor text, origin text, action text, user_name text,
                 application text, proc_name text, detail text, hash text, user_key text)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  PERFORM ordav_api._admin(token, 'reading the audit trail');
  RETURN QUERY
    SELECT a.id, a.at, a.actor, a.origin, a.action, a.user_name, a.application, a.proc_name,
           a.detail, a.hash, a.user_key
    FROM audit a ORDER BY a.id DESC LIMIT 1;
END $f$;

-- The schema version as recorded, and the role that owns the tables.
CREATE FUNCTION ordav_api.facts(token text)
  RETURNS TABLE (schema_version integer, owner text)
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
BEGIN
  PERFORM ordav_api._admin(token, 'reading the store''s facts');
  RETURN QUERY
    SELECT i.schema_version, (SELECT t.tableowner::text FROM pg_tables t
                              WHERE t.schemaname = current_schema() AND t.tablename = 'store_info')
    FROM store_info i WHERE i.id = 1;
END $f$;

-- ---------------------------------------------------------------------------------
-- Export and import.

-- The whole configuration in one reading, and the last audit entry's id at that
-- moment (the client then reads the trail up to it, a page at a time). The users'
-- verifiers come only to a connecting role that is a member of the owner role: it can
-- read them from the table anyway. To anyone else every verifier is "".
CREATE FUNCTION ordav_api.export_configuration(token text) RETURNS jsonb
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  verifiers boolean := pg_has_role(session_user, current_user, 'MEMBER');
BEGIN
  PERFORM ordav_api._admin(token, 'exporting the store');
  RETURN jsonb_build_object(
    'verifiers', verifiers,
    'audit_end', (SELECT COALESCE(max(a.id), 0) FROM audit a),
    'applications', (SELECT COALESCE(jsonb_agg(jsonb_build_object(
        'code', a.code, 'version_text', a.version_text) ORDER BY a.code_key), '[]')
      FROM applications a),
    'groups', (SELECT COALESCE(jsonb_agg(jsonb_build_object(
        'code', g.code, 'name', g.name) ORDER BY g.code_key), '[]')
      FROM user_groups g),
    'users', (SELECT COALESCE(jsonb_agg(jsonb_build_object(
        'name', u.name, 'group', COALESCE(g.code, ''), 'disabled', u.disabled = 1,
        'locked', u.locked = 1, 'failed_attempts', u.failed_attempts,
        'hide_tree', u.hide_tree = 1, 'floating', u.floating = 1,
        'created_at', u.created_at, 'administrator', u.administrator = 1,
        'must_change_password', u.must_change_password = 1,
        'password_hash', CASE WHEN verifiers THEN u.password_hash ELSE '' END)
        ORDER BY u.name_key), '[]')
      FROM users u LEFT JOIN user_groups g ON g.id = u.group_id),
    'rules', (SELECT COALESCE(jsonb_agg(jsonb_build_object(
        'kind', r.subject_kind, 'name', r.subject_name, 'application', r.application,
        'procedure', r.proc_name, 'effect', r.effect, 'add', r.r_add = 1,
        'modify', r.r_modify = 1, 'delete', r.r_delete = 1, 'view_only', r.r_view_only = 1)
        ORDER BY COALESCE(r.application_key, ''), r.subject_kind,
                 COALESCE(r.user_key, r.group_key, ''), r.proc_key), '[]')
      FROM ordav_api._rule_rows r),
    'procedures', (SELECT COALESCE(jsonb_agg(jsonb_build_object(
        'application', a.code, 'procedure', p.proc_name, 'defined', p.defined = 1)
        ORDER BY a.code_key, p.proc_key), '[]')
      FROM procedure_security p JOIN applications a ON a.id = p.application_id),
    'controls', (SELECT COALESCE(jsonb_agg(jsonb_build_object(
        'application', a.code, 'procedure', c.proc_name, 'control', c.control,
        'group', g.code, 'noejec', c.noejec, 'ver', c.ver)
        ORDER BY a.code_key, c.proc_key, c.control_key, g.code_key), '[]')
      FROM control_rules c JOIN applications a ON a.id = c.application_id
      JOIN user_groups g ON g.id = c.group_id),
    'aliases', (SELECT COALESCE(jsonb_agg(jsonb_build_object(
        'application', a.code, 'procedure', o.proc_name, 'words', o.words)
        ORDER BY a.code_key, o.proc_key), '[]')
      FROM option_aliases o JOIN applications a ON a.id = o.application_id),
    'refused_shown', (SELECT COALESCE(jsonb_agg(a.code ORDER BY a.code_key), '[]')
      FROM palette_settings p JOIN applications a ON a.id = p.application_id
      WHERE p.show_refused = 1),
    'requests', (SELECT COALESCE(jsonb_agg(jsonb_build_object(
        'at', r.at, 'user', u.name, 'application', a.code, 'procedure', r.proc_name,
        'rule', r.deciding_rule) ORDER BY r.id), '[]')
      FROM access_requests r JOIN users u ON u.id = r.user_id
      JOIN applications a ON a.id = r.application_id));
END $f$;

-- Replaces the configuration with `contents` (the shape export_configuration gives,
-- and the schema version it was made at), whole or not at all: every name and
-- reference is checked here, whatever the client checked before. A user given no
-- verifier keeps the one the store holds for the same name; a user new to the store
-- must bring one. The audit trail is kept and gains one entry; the sessions open now
-- stay bound to their users by name.
CREATE FUNCTION ordav_api.import_contents(token text, contents jsonb, origin text)
  RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = @tables@, pg_temp AS $f$
#variable_conflict use_variable
DECLARE
  actor text := ordav_api._admin_turn(token, 'importing into the store');
  e jsonb;
  kept jsonb;
  saved jsonb;
  verifier text;
  users_given integer := 0;
  rules_given integer := 0;
  k record;
BEGIN
  FOR e IN SELECT * FROM jsonb_array_elements(COALESCE(contents->'applications', '[]')) LOOP
    PERFORM ordav_api._check_name(e->>'code', 'application', 12);
    PERFORM ordav_api._check_text(e->>'version_text', 'version text', 60);
  END LOOP;
  FOR e IN SELECT * FROM jsonb_array_elements(COALESCE(contents->'groups', '[]')) LOOP
    PERFORM ordav_api._check_name(e->>'code', 'group code', 4);
    PERFORM ordav_api._check_text(e->>'name', 'group name', 60);
  END LOOP;
  -- The verifiers held now, by name key, for users the import gives none.
  SELECT COALESCE(jsonb_object_agg(u.name_key, u.password_hash), '{}') INTO kept FROM users u;
  FOR e IN SELECT * FROM jsonb_array_elements(COALESCE(contents->'users', '[]')) LOOP
    PERFORM ordav_api._check_name(e->>'name', 'user name', 30);
    IF COALESCE(e->>'password_hash', '') = '' THEN
      IF NOT kept ? ordav_api._key(e->>'name') THEN
        PERFORM ordav_api._fail('OR004', 'user "' || (e->>'name') || '" comes without a '
          || 'password verifier and is not in the store (an export made without the store '
          || 'owner''s rights carries none)');
      END IF;
    ELSE
      PERFORM ordav_api._check_verifier_text(e->>'password_hash',
                                             'user "' || (e->>'name') || '"');
    END IF;
    IF COALESCE((e->>'failed_attempts')::integer, 0) < 0 THEN
      PERFORM ordav_api._fail('OR004',
        'user "' || (e->>'name') || '" has a negative failure count');
    END IF;
    IF COALESCE(e->>'created_at', '') <> ''
       AND e->>'created_at' !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{1,9})?Z$' THEN
      PERFORM ordav_api._fail('OR004', 'user "' || (e->>'name') || '": its creation time is '
        || 'not a UTC time like 2026-12-22T18:40:00.123Z');
    END IF;
  END LOOP;
  FOR e IN SELECT * FROM jsonb_array_elements(COALESCE(contents->'rules', '[]')) LOOP
    PERFORM ordav_api._check_rule_application(e->>'application');
    PERFORM ordav_api._check_subject(e->>'kind', e->>'name');
    PERFORM ordav_api._check_pattern(e->>'procedure');
    IF e->>'effect' IS NULL OR e->>'effect' NOT IN ('allow', 'deny') THEN
      PERFORM ordav_api._fail('OR004', 'a rule''s effect is allow or deny');
    END IF;
  END LOOP;
  FOR e IN SELECT * FROM jsonb_array_elements(COALESCE(contents->'procedures', '[]')) LOOP
    PERFORM ordav_api._check_name(e->>'procedure', 'procedure', 255);
  END LOOP;
  FOR e IN SELECT * FROM jsonb_array_elements(COALESCE(contents->'aliases', '[]')) LOOP
    PERFORM ordav_api._check_name(e->>'procedure', 'procedure', 255);
    PERFORM ordav_api._check_words(e->>'words', 'words', 255);
  END LOOP;
  FOR e IN SELECT * FROM jsonb_array_elements(COALESCE(contents->'requests', '[]')) LOOP
    PERFORM ordav_api._check_name(e->>'procedure', 'procedure', 255);
    PERFORM ordav_api._check_text(e->>'rule', 'deciding rule', 1000);
    IF COALESCE(e->>'at', '') !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{1,9})?Z$' THEN
      PERFORM ordav_api._fail('OR004', 'an access request of "' || COALESCE(e->>'user', '')
        || '": its time is not a UTC time like 2026-12-22T18:40:00.123Z');
    END IF;
  END LOOP;
  FOR e IN SELECT * FROM jsonb_array_elements(COALESCE(contents->'controls', '[]')) LOOP
    PERFORM ordav_api._check_name(e->>'procedure', 'procedure', 255);
    PERFORM ordav_api._check_name(e->>'control', 'control', 41);
    PERFORM ordav_api._check_scc(e->>'noejec', 'SCCNOEJEC');
    PERFORM ordav_api._check_scc(e->>'ver', 'SCCVER');
  END LOOP;

  -- The open sessions, by their users' and applications' keys, to bind again below.
  SELECT COALESCE(jsonb_agg(to_jsonb(x) || jsonb_build_object(
           'import_user_key', u.name_key, 'import_app_key', a.code_key)), '[]')
  INTO saved
  FROM sessions x JOIN users u ON u.id = x.user_id
  LEFT JOIN applications a ON a.id = x.application_id;

  DELETE FROM access_requests;
  DELETE FROM option_aliases;
  DELETE FROM palette_settings;
  DELETE FROM control_rules;
  DELETE FROM procedure_security;
  DELETE FROM rules;
  DELETE FROM sessions;
  DELETE FROM users;
  DELETE FROM user_groups;
  DELETE FROM applications;

  INSERT INTO applications (code, code_key, version_text)
  SELECT x->>'code', ordav_api._key(x->>'code'), COALESCE(x->>'version_text', '')
  FROM jsonb_array_elements(COALESCE(contents->'applications', '[]')) x;
  INSERT INTO user_groups (code, code_key, name)
  SELECT x->>'code', ordav_api._key(x->>'code'), COALESCE(x->>'name', '')
  FROM jsonb_array_elements(COALESCE(contents->'groups', '[]')) x;
  FOR e IN SELECT * FROM jsonb_array_elements(COALESCE(contents->'users', '[]')) LOOP
    verifier := COALESCE(NULLIF(e->>'password_hash', ''), kept->>ordav_api._key(e->>'name'));
    INSERT INTO users (name, name_key, group_id, password_hash, disabled, locked,
                       failed_attempts, hide_tree, floating, created_at, administrator,
                       must_change_password)
    VALUES (e->>'name', ordav_api._key(e->>'name'),
            CASE WHEN COALESCE(e->>'group', '') = '' THEN NULL
                 ELSE ordav_api._group_id(e->>'group') END,
            verifier, COALESCE((e->>'disabled')::boolean, false)::integer,
            COALESCE((e->>'locked')::boolean, false)::integer,
            COALESCE((e->>'failed_attempts')::integer, 0),
            COALESCE((e->>'hide_tree')::boolean, false)::integer,
            COALESCE((e->>'floating')::boolean, false)::integer,
            COALESCE(NULLIF(e->>'created_at', ''), ordav_api._now()),
            COALESCE((e->>'administrator')::boolean, false)::integer,
            COALESCE((e->>'must_change_password')::boolean, false)::integer);
    users_given := users_given + 1;
  END LOOP;
  FOR e IN SELECT * FROM jsonb_array_elements(COALESCE(contents->'rules', '[]')) LOOP
    k := ordav_api._rule_key(e->>'application', e->>'kind', e->>'name');
    INSERT INTO rules (application_id, subject_kind, user_id, group_id, proc_name, proc_key,
                       effect, r_add, r_modify, r_delete, r_view_only)
    VALUES (k.application_id, e->>'kind', k.user_id, k.group_id, e->>'procedure',
            ordav_api._key(e->>'procedure'), e->>'effect',
            (e->>'effect' = 'allow' AND COALESCE((e->>'add')::boolean, false))::integer,
            (e->>'effect' = 'allow' AND COALESCE((e->>'modify')::boolean, false))::integer,
            (e->>'effect' = 'allow' AND COALESCE((e->>'delete')::boolean, false))::integer,
            (e->>'effect' = 'allow' AND COALESCE((e->>'view_only')::boolean, false))::integer);
    rules_given := rules_given + 1;
  END LOOP;
  INSERT INTO procedure_security (application_id, proc_name, proc_key, defined)
  SELECT ordav_api._application_id(x->>'application'), x->>'procedure',
         ordav_api._key(x->>'procedure'), COALESCE((x->>'defined')::boolean, false)::integer
  FROM jsonb_array_elements(COALESCE(contents->'procedures', '[]')) x;
  INSERT INTO control_rules (application_id, proc_name, proc_key, control, control_key,
                             group_id, noejec, ver)
  SELECT ordav_api._application_id(x->>'application'), x->>'procedure',
         ordav_api._key(x->>'procedure'), x->>'control', ordav_api._key(x->>'control'),
         ordav_api._group_id(x->>'group'), x->>'noejec', x->>'ver'
  FROM jsonb_array_elements(COALESCE(contents->'controls', '[]')) x
  WHERE x->>'noejec' <> ' ' OR x->>'ver' <> ' ';
  INSERT INTO option_aliases (application_id, proc_name, proc_key, words)
  SELECT ordav_api._application_id(x->>'application'), x->>'procedure',
         ordav_api._key(x->>'procedure'), x->>'words'
  FROM jsonb_array_elements(COALESCE(contents->'aliases', '[]')) x;
  INSERT INTO palette_settings (application_id, show_refused)
  SELECT ordav_api._application_id(x #>> '{}'), 1
  FROM jsonb_array_elements(COALESCE(contents->'refused_shown', '[]')) x;
  INSERT INTO access_requests (at, user_id, application_id, proc_name, proc_key, deciding_rule)
  SELECT x->>'at', ordav_api._user_id(x->>'user'), ordav_api._application_id(x->>'application'),
         x->>'procedure', ordav_api._key(x->>'procedure'), COALESCE(x->>'rule', '')
  FROM jsonb_array_elements(COALESCE(contents->'requests', '[]')) x;
  -- An export of schema version 1 knew administrators only by their rules.
  IF COALESCE((contents->>'schema_version')::integer, 0) < 2 THEN
    UPDATE users SET administrator = 1 WHERE id IN (SELECT r.user_id FROM rules r
      WHERE r.subject_kind = 'user' AND r.application_id IS NULL AND r.proc_key = '*'
        AND r.effect = 'allow');
  END IF;

  INSERT INTO sessions
  SELECT (jsonb_populate_record(NULL::sessions, x || jsonb_build_object(
            'user_id', u.id, 'application_id', a.id))).*
  FROM jsonb_array_elements(saved) x
  JOIN users u ON u.name_key = x->>'import_user_key'
  JOIN applications a ON a.code_key = x->>'import_app_key';

  PERFORM ordav_api._audit_change(actor, origin, 'imported', '', '', '',
    users_given || ' users, ' || rules_given || ' rules');
  PERFORM ordav_api._changed();
END $f$;

-- ---------------------------------------------------------------------------------
-- Who may call them: the administration role, nothing else. The helpers above are
-- granted to nobody (the runner revokes every function from PUBLIC).
GRANT EXECUTE ON FUNCTION ordav_api.add_user TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.set_password TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.set_disabled TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.unlock_user TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.set_user_group TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.set_user_preferences TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.set_administrator TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.list_users TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.find_user TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.add_group TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.rename_group TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.remove_group TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.add_application TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.set_version_text TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.remove_application TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.set_rule TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.revoke_rule TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.list_rules TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.user_rules TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.set_procedure_security TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.set_control_rule TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.set_option_alias TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.remove_option_alias TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.set_show_refused TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.list_access_requests TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.query_audit TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.audit_page TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.audit_head TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.facts TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.export_configuration TO @admin@;
GRANT EXECUTE ON FUNCTION ordav_api.import_contents TO @admin@;
