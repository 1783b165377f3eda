-- What a desktop does: the first run, its own session's decisions, preferences, audit
-- entries and palette marks, and control security where its user may define it.

-- The change count, which a desktop reads (before and after signing in) to know
-- whether what it holds is still the store's.
CREATE FUNCTION ordav_api.change_count() RETURNS bigint
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$ SELECT changes FROM store_info WHERE id = 1 $$;
GRANT EXECUTE ON FUNCTION ordav_api.change_count() TO @desktop@;

-- Whether the store waits for its first administrator.
CREATE FUNCTION ordav_api.empty() RETURNS boolean
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$ SELECT NOT EXISTS (SELECT 1 FROM users) $$;
GRANT EXECUTE ON FUNCTION ordav_api.empty() TO @desktop@;

-- The applications a sign-in may name.
CREATE FUNCTION ordav_api.applications() RETURNS TABLE (code text, version_text text)
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$ SELECT a.code, a.version_text FROM applications a ORDER BY a.code_key $$;
GRANT EXECUTE ON FUNCTION ordav_api.applications() TO @desktop@;

-- Moves the change count and tells every listening connection at commit.
CREATE FUNCTION ordav_api._changed() RETURNS void
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
BEGIN
  UPDATE store_info SET changes = changes + 1 WHERE id = 1;
  PERFORM pg_notify('ordav_security_changed', '');
END $$;

-- The first run: the first administrator (and its group and application), only while
-- the store has no user at all. The verifier is made by the desktop, which holds the
-- password; from the second user on only an administrator makes users.
CREATE FUNCTION ordav_api.initialize(name text, group_code text, application text,
    version_text text, verifier text, origin text) RETURNS void
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  app_id bigint;
  grp_id bigint;
  new_id bigint;
BEGIN
  PERFORM 1 FROM store_info WHERE id = 1 FOR UPDATE;
  IF EXISTS (SELECT 1 FROM users) THEN
    RAISE EXCEPTION 'the store already has users; it is set up' USING ERRCODE = 'OR002';
  END IF;
  IF coalesce(verifier, '') NOT LIKE '$ordav-scram$%' THEN
    RAISE EXCEPTION 'the first administrator''s password must come as a verifier'
      USING ERRCODE = 'OR004';
  END IF;
  IF ordav_api._key(coalesce(name, '')) = '' OR ordav_api._key(coalesce(group_code, '')) = ''
     OR ordav_api._key(coalesce(application, '')) = '' OR application = '*' THEN
    RAISE EXCEPTION 'the first administrator needs a name, a group and an application'
      USING ERRCODE = 'OR004';
  END IF;
  SELECT a.id INTO app_id FROM applications a WHERE a.code_key = ordav_api._key(application);
  IF app_id IS NULL THEN
    INSERT INTO applications (code, code_key, version_text)
      VALUES (ordav_api._printable(application, 255), ordav_api._key(application),
              ordav_api._printable(coalesce(version_text, ''), 255))
      RETURNING id INTO app_id;
  END IF;
  SELECT g.id INTO grp_id FROM user_groups g WHERE g.code_key = ordav_api._key(group_code);
  IF grp_id IS NULL THEN
    INSERT INTO user_groups (code, code_key, name)
      VALUES (ordav_api._printable(group_code, 255), ordav_api._key(group_code), 'Administradores')
      RETURNING id INTO grp_id;
  END IF;
  DELETE FROM unknown_names u WHERE u.name_key = ordav_api._key(name);
  INSERT INTO users (name, name_key, group_id, password_hash, created_at, administrator)
    VALUES (ordav_api._printable(name, 255), ordav_api._key(name), grp_id, verifier,
            ordav_api._now(), 1)
    RETURNING id INTO new_id;
  INSERT INTO rules (application_id, subject_kind, user_id, group_id, proc_name, proc_key,
                     effect, r_add, r_modify, r_delete, r_view_only)
    VALUES (NULL, 'user', new_id, NULL, '*', '*', 'allow', 1, 1, 1, 0);
  PERFORM ordav_api._audit_entry(ordav_api._printable(name, 255), ordav_api._origin(origin),
    'store-created', ordav_api._printable(name, 255), ordav_api._printable(application, 255), '',
    'first administrator, allowed every procedure of every application');
  PERFORM ordav_api._changed();
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.initialize(text, text, text, text, text, text) TO @desktop@;

-- The session's own user, or an administrator (enabled now): may `what` be done to
-- the user named `user_name`?
CREATE FUNCTION ordav_api._own_or_admin(s ordav_api.session, user_name text, what text)
  RETURNS void
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
BEGIN
  IF ordav_api._key(coalesce(user_name, '')) = s.user_key OR s.administrator THEN
    RETURN;
  END IF;
  RAISE EXCEPTION '% needs that user''s own session', what USING ERRCODE = 'OR001';
END $$;

-- The decisions of a user for an application as they stand, in one answer: the
-- change count, the user, the application, the rules that may bear on them, and the
-- application's control security. Rows are told apart by `kind`; the columns after
-- it are those the program reads a user, a rule... with. A plain session reads its own
-- user in its own application only; a name or an application that is no one's gives
-- the count alone (everything refused).
CREATE FUNCTION ordav_api.decisions(token text, user_name text, application text)
  RETURNS TABLE (kind text, c0 text, c1 text, c2 text, c3 text, c4 text, c5 text, c6 text,
                 c7 text, c8 text, c9 text, c10 text)
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
  u users;
  app applications;
BEGIN
  PERFORM ordav_api._own_or_admin(s, user_name, 'reading another user''s decisions');
  IF NOT s.administrator AND ordav_api._key(coalesce(application, '')) <> ordav_api._key(s.application) THEN
    RAISE EXCEPTION 'reading another application''s decisions needs an administrator'
      USING ERRCODE = 'OR001';
  END IF;
  RETURN QUERY SELECT 'version'::text, i.changes::text, NULL::text, NULL::text, NULL::text,
    NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text
    FROM store_info i WHERE i.id = 1;
  SELECT * INTO u FROM users x WHERE x.name_key = ordav_api._key(coalesce(user_name, ''));
  SELECT * INTO app FROM applications a WHERE a.code_key = ordav_api._key(coalesce(application, ''));
  IF u.id IS NULL OR app.id IS NULL THEN
    RETURN;
  END IF;
  RETURN QUERY SELECT 'user'::text, u.name, coalesce(g.code, ''), u.disabled::text, u.locked::text,
    u.failed_attempts::text, u.hide_tree::text, u.floating::text, u.created_at, ''::text,
    u.id::text, u.administrator::text
    FROM (SELECT 1) one LEFT JOIN user_groups g ON g.id = u.group_id;
  RETURN QUERY SELECT 'application'::text, app.code, app.version_text, NULL::text, NULL::text,
    NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text;
  RETURN QUERY SELECT 'rule'::text, r.subject_kind, coalesce(ru.name, rg.code, ''),
    coalesce(ra.code, '*'), r.proc_name, r.effect, r.r_add::text, r.r_modify::text,
    r.r_delete::text, r.r_view_only::text, NULL::text, NULL::text
    FROM rules r
    LEFT JOIN applications ra ON ra.id = r.application_id
    LEFT JOIN users ru ON ru.id = r.user_id
    LEFT JOIN user_groups rg ON rg.id = r.group_id
   WHERE (r.application_id = app.id OR r.application_id IS NULL)
     AND (r.user_id = u.id OR (u.group_id IS NOT NULL AND r.group_id = u.group_id)
          OR r.subject_kind = 'everyone');
  RETURN QUERY SELECT 'procedure'::text, p.proc_name, p.defined::text, NULL::text, NULL::text,
    NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text
    FROM procedure_security p WHERE p.application_id = app.id;
  RETURN QUERY SELECT 'control'::text, c.proc_name, c.control, g.code, c.noejec, c.ver,
    NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text
    FROM control_rules c JOIN user_groups g ON g.id = c.group_id WHERE c.application_id = app.id;
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.decisions(text, text, text) TO @desktop@;

-- The session's own user, as the program reads users (no verifier).
CREATE FUNCTION ordav_api.own_user(token text)
  RETURNS TABLE (name text, group_code text, disabled integer, locked integer,
                 failed_attempts integer, hide_tree integer, floating integer, created_at text,
                 password_hash text, id bigint, administrator integer)
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
BEGIN
  RETURN QUERY SELECT u.name, coalesce(g.code, ''), u.disabled, u.locked, u.failed_attempts,
    u.hide_tree, u.floating, u.created_at, ''::text, u.id, u.administrator
    FROM users u LEFT JOIN user_groups g ON g.id = u.group_id WHERE u.id = s.user_id;
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.own_user(text) TO @desktop@;

-- The session's own preferences.
CREATE FUNCTION ordav_api.set_own_preferences(token text, hide_tree boolean, floating boolean,
    origin text) RETURNS void
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
BEGIN
  PERFORM 1 FROM store_info WHERE id = 1 FOR UPDATE;
  UPDATE users SET hide_tree = CASE WHEN set_own_preferences.hide_tree THEN 1 ELSE 0 END,
                   floating = CASE WHEN set_own_preferences.floating THEN 1 ELSE 0 END
   WHERE id = s.user_id;
  PERFORM ordav_api._audit_entry(s.user_name, ordav_api._origin(origin), 'user-changed',
    s.user_name, '', '', 'hide tree ' || CASE WHEN hide_tree THEN 'yes' ELSE 'no' END ||
    ', floating ' || CASE WHEN floating THEN 'yes' ELSE 'no' END);
  PERFORM ordav_api._changed();
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.set_own_preferences(text, boolean, boolean, text) TO @desktop@;

-- Audit entries of the session's own, in one transaction: the server stamps the time,
-- and the actor and user are the session's user whatever the client says. A plain
-- session writes only what a desktop records (a procedure started or refused, a
-- sign-out); an administration session may record any action of its own.
CREATE FUNCTION ordav_api.append_audit(token text, actions text[], applications text[],
    procedures text[], details text[], origin text) RETURNS void
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
  n integer := coalesce(array_length(actions, 1), 0);
BEGIN
  IF coalesce(array_length(applications, 1), 0) <> n OR coalesce(array_length(procedures, 1), 0) <> n
     OR coalesce(array_length(details, 1), 0) <> n THEN
    RAISE EXCEPTION 'audit entries come with an action, an application, a procedure and a detail each'
      USING ERRCODE = 'OR004';
  END IF;
  FOR i IN 1..n LOOP
    IF NOT s.administrator AND actions[i] NOT IN ('procedure-started', 'procedure-refused', 'sign-out') THEN
      RAISE EXCEPTION 'writing "%" to the audit trail needs a signed-in administrator',
        ordav_api._printable(coalesce(actions[i], ''), 40) USING ERRCODE = 'OR001';
    END IF;
    PERFORM ordav_api._audit_entry(s.user_name, ordav_api._origin(origin),
      ordav_api._printable(coalesce(actions[i], ''), 40), s.user_name,
      ordav_api._printable(coalesce(applications[i], ''), 255),
      ordav_api._printable(coalesce(procedures[i], ''), 255),
      ordav_api._printable(coalesce(details[i], ''), 1000));
  END LOOP;
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.append_audit(text, text[], text[], text[], text[], text) TO @desktop@;
