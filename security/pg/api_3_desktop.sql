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
  PERFORM ordav_api._writers_turn();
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
                 c7 text, c8 text, c9 text, c10 text, c11 text)
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
BEGIN
  PERFORM ordav_api._own_or_admin(s, user_name, 'reading another user''s decisions');
  IF NOT s.administrator AND ordav_api._key(coalesce(application, '')) <> ordav_api._key(s.application) THEN
    RAISE EXCEPTION 'reading another application''s decisions needs an administrator'
      USING ERRCODE = 'OR001';
  END IF;
  -- One statement, planned once per server process: the user and the application are
  -- answered only when both are known, and so is what bears on them.
  RETURN QUERY
  WITH u AS (SELECT x.* FROM users x WHERE x.name_key = ordav_api._key(coalesce(user_name, ''))),
    app AS (SELECT a.* FROM applications a
             WHERE a.code_key = ordav_api._key(coalesce(application, ''))),
    known AS (SELECT u.id AS user_id, u.group_id, app.id AS app_id FROM u, app)
  SELECT 'version'::text, i.changes::text, NULL::text, NULL::text, NULL::text,
    NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text
    FROM store_info i WHERE i.id = 1
  UNION ALL
  SELECT 'user'::text, u.name, coalesce(g.code, ''), u.disabled::text, u.locked::text,
    u.failed_attempts::text, u.hide_tree::text, u.floating::text, u.created_at, ''::text,
    u.id::text, u.administrator::text, u.must_change_password::text
    FROM u JOIN app ON true LEFT JOIN user_groups g ON g.id = u.group_id
  UNION ALL
  SELECT 'application'::text, app.code, app.version_text, NULL::text, NULL::text,
    NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text
    FROM app JOIN u ON true
  UNION ALL
  SELECT 'rule'::text, r.subject_kind, coalesce(ru.name, rg.code, ''),
    coalesce(ra.code, '*'), r.proc_name, r.effect, r.r_add::text, r.r_modify::text,
    r.r_delete::text, r.r_view_only::text, NULL::text, NULL::text, NULL::text
    FROM known k
    JOIN rules r ON (r.application_id = k.app_id OR r.application_id IS NULL)
     AND (r.user_id = k.user_id OR (k.group_id IS NOT NULL AND r.group_id = k.group_id)
          OR r.subject_kind = 'everyone')
    LEFT JOIN applications ra ON ra.id = r.application_id
    LEFT JOIN users ru ON ru.id = r.user_id
    LEFT JOIN user_groups rg ON rg.id = r.group_id
  UNION ALL
  SELECT 'procedure'::text, p.proc_name, p.defined::text, NULL::text, NULL::text,
    NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text
    FROM known k JOIN procedure_security p ON p.application_id = k.app_id
  UNION ALL
  SELECT 'control'::text, c.proc_name, c.control, g.code, c.noejec, c.ver,
    NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text, NULL::text
    FROM known k JOIN control_rules c ON c.application_id = k.app_id
    JOIN user_groups g ON g.id = c.group_id;
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.decisions(text, text, text) TO @desktop@;

-- The session's own user, as the program reads users (no verifier).
CREATE FUNCTION ordav_api.own_user(token text)
  RETURNS TABLE (name text, group_code text, disabled integer, locked integer,
                 failed_attempts integer, hide_tree integer, floating integer, created_at text,
                 password_hash text, id bigint, administrator integer,
                 must_change_password integer)
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token, true);
BEGIN
  RETURN QUERY SELECT u.name, coalesce(g.code, ''), u.disabled, u.locked, u.failed_attempts,
    u.hide_tree, u.floating, u.created_at, ''::text, u.id, u.administrator, u.must_change_password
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
  PERFORM ordav_api._writers_turn();
  UPDATE users SET hide_tree = CASE WHEN set_own_preferences.hide_tree THEN 1 ELSE 0 END,
                   floating = CASE WHEN set_own_preferences.floating THEN 1 ELSE 0 END
   WHERE id = s.user_id;
  PERFORM ordav_api._audit_entry(s.user_name, ordav_api._origin(origin), 'user-changed',
    s.user_name, '', '', 'hide tree ' || CASE WHEN hide_tree THEN 'yes' ELSE 'no' END ||
    ', floating ' || CASE WHEN floating THEN 'yes' ELSE 'no' END);
  PERFORM ordav_api._changed();
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.set_own_preferences(text, boolean, boolean, text) TO @desktop@;

-- The session's own new password, as a verifier the client made of it: it replaces the
-- one an administrator set, and the user need not choose again. (Whether it differs
-- from the one before cannot be told from two verifiers: each has a salt of its own.)
CREATE FUNCTION ordav_api.change_own_password(token text, verifier text, origin text)
  RETURNS void
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token, true);
BEGIN
  PERFORM ordav_api._check_verifier_text(verifier, 'the new password');
  PERFORM ordav_api._writers_turn();
  UPDATE users SET password_hash = change_own_password.verifier, must_change_password = 0
   WHERE id = s.user_id;
  PERFORM ordav_api._audit_entry(s.user_name, ordav_api._origin(origin), 'password-changed',
    s.user_name, '', '', 'by the user');
  PERFORM ordav_api._changed();
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.change_own_password(text, text, text) TO @desktop@;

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
  IF n > 0 THEN
    PERFORM ordav_api._writers_turn();  -- as the chain's trigger would, but bounded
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

-- What the store decides now for a user, an application and a procedure's key: the
-- deciding rule (the user's level over the group's over everyone's; at the deciding
-- level a deny over an allow; among those the most specific pattern, an
-- application's own over one for every application), as the program decides.
CREATE FUNCTION ordav_api._decide(user_id bigint, application_id bigint, proc_key text)
  RETURNS TABLE (allowed boolean, rule_text text)
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
  WITH who AS (SELECT u.id, u.group_id, u.disabled FROM users u WHERE u.id = $1),
  matched AS (
    SELECT r.effect, r.proc_name,
           CASE r.subject_kind WHEN 'user' THEN 'user:' || ru.name
                               WHEN 'group' THEN 'group:' || rg.code ELSE 'everyone' END
             AS subject,
           coalesce(ra.code, '*') AS app_code,
           CASE r.subject_kind WHEN 'user' THEN 2 WHEN 'group' THEN 1 ELSE 0 END AS level,
           (CASE WHEN right(r.proc_key, 1) = '*' THEN length(r.proc_key) - 1
                 ELSE 2147483647 END)::bigint * 2
             + CASE WHEN r.application_id IS NULL THEN 0 ELSE 1 END AS score,
           w.disabled
      FROM rules r CROSS JOIN who w
      LEFT JOIN applications ra ON ra.id = r.application_id
      LEFT JOIN users ru ON ru.id = r.user_id
      LEFT JOIN user_groups rg ON rg.id = r.group_id
     WHERE (r.application_id = $2 OR r.application_id IS NULL)
       AND ((r.subject_kind = 'user' AND r.user_id = w.id)
            OR (r.subject_kind = 'group' AND r.group_id = w.group_id)
            OR r.subject_kind = 'everyone')
       AND (r.proc_key = $3
            OR (right(r.proc_key, 1) = '*'
                AND left($3, length(r.proc_key) - 1) = left(r.proc_key, length(r.proc_key) - 1))))
  SELECT coalesce((SELECT m.effect = 'allow' AND m.disabled = 0 FROM matched m
                    ORDER BY m.level DESC, (m.effect = 'deny') DESC, m.score DESC LIMIT 1), false),
         coalesce((SELECT m.subject || ' ' || m.effect || ' ' || m.proc_name || ' in ' || m.app_code
                     FROM matched m
                    ORDER BY m.level DESC, (m.effect = 'deny') DESC, m.score DESC LIMIT 1),
                  'no rule')
$$;

-- May this session read or save control security of `application`? An administrator
-- may, for any; any other session for its own application, where its user may run
-- Kevo045 now.
CREATE FUNCTION ordav_api._may_define(s ordav_api.session, application text, what text)
  RETURNS bigint
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  app_key text := CASE WHEN coalesce(application, '') = '' THEN ordav_api._key(s.application)
                       ELSE ordav_api._key(application) END;
  app_id bigint;
BEGIN
  SELECT a.id INTO app_id FROM applications a WHERE a.code_key = app_key;
  IF s.administrator THEN
    RETURN app_id;
  END IF;
  IF app_key <> ordav_api._key(s.application) THEN
    RAISE EXCEPTION '% needs a session of that application', what USING ERRCODE = 'OR001';
  END IF;
  IF NOT (SELECT d.allowed FROM ordav_api._decide(s.user_id, s.application_id, 'KEVO045') d) THEN
    RAISE EXCEPTION '% needs the right to run Kevo045', what USING ERRCODE = 'OR001';
  END IF;
  RETURN app_id;
END $$;

-- The groups, for the definition window.
CREATE FUNCTION ordav_api.groups(token text) RETURNS TABLE (code text, name text)
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
BEGIN
  PERFORM ordav_api._may_define(s, '', 'listing groups');
  RETURN QUERY SELECT g.code, g.name FROM user_groups g ORDER BY g.code_key;
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.groups(text) TO @desktop@;

CREATE FUNCTION ordav_api.procedure_security(token text, application text)
  RETURNS TABLE (application_code text, proc_name text, defined integer)
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
BEGIN
  PERFORM ordav_api._may_define(s, application, 'reading control security');
  RETURN QUERY SELECT a.code, p.proc_name, p.defined FROM procedure_security p
    JOIN applications a ON a.id = p.application_id
   WHERE (coalesce(application, '') = '' AND s.administrator)
      OR a.code_key = ordav_api._key(CASE WHEN coalesce(application, '') = '' THEN s.application
                                          ELSE application END)
   ORDER BY a.code_key, p.proc_key;
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.procedure_security(text, text) TO @desktop@;

CREATE FUNCTION ordav_api.control_rules(token text, application text, procedure text)
  RETURNS TABLE (application_code text, proc_name text, control text, group_code text,
                 noejec text, ver text)
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
BEGIN
  PERFORM ordav_api._may_define(s, application, 'reading control security');
  RETURN QUERY SELECT a.code, c.proc_name, c.control, g.code, c.noejec, c.ver FROM control_rules c
    JOIN applications a ON a.id = c.application_id JOIN user_groups g ON g.id = c.group_id
   WHERE ((coalesce(application, '') = '' AND s.administrator)
          OR a.code_key = ordav_api._key(CASE WHEN coalesce(application, '') = ''
                                              THEN s.application ELSE application END))
     AND (coalesce(procedure, '') = '' OR c.proc_key = ordav_api._key(procedure))
   ORDER BY a.code_key, c.proc_key, c.control_key, g.code_key;
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.control_rules(text, text, text) TO @desktop@;

-- The definition window's save: the procedure's row and its controls for one group,
-- whole, where the session may define control security. The actor is the session's
-- user.
CREATE FUNCTION ordav_api.define_control_security(token text, application text,
    procedure text, defined boolean, group_code text, controls text[], noejecs text[],
    vers text[], origin text) RETURNS void
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
  app_id bigint;
  grp_id bigint;
  n integer := coalesce(array_length(controls, 1), 0);
  detail text;
BEGIN
  PERFORM ordav_api._writers_turn();
  app_id := ordav_api._may_define(s, application, 'saving control security');
  IF app_id IS NULL THEN
    RAISE EXCEPTION 'no application "%"', ordav_api._printable(application, 255)
      USING ERRCODE = 'OR003';
  END IF;
  SELECT g.id INTO grp_id FROM user_groups g WHERE g.code_key = ordav_api._key(group_code);
  IF grp_id IS NULL THEN
    RAISE EXCEPTION 'no group "%"', ordav_api._printable(group_code, 255) USING ERRCODE = 'OR003';
  END IF;
  IF coalesce(array_length(noejecs, 1), 0) <> n OR coalesce(array_length(vers, 1), 0) <> n THEN
    RAISE EXCEPTION 'each control comes with its SCCNOEJEC and its SCCVER' USING ERRCODE = 'OR004';
  END IF;
  FOR i IN 1..n LOOP
    IF length(noejecs[i]) <> 1 OR length(vers[i]) <> 1 OR noejecs[i] !~ '^[ -~]$'
       OR vers[i] !~ '^[ -~]$' THEN
      RAISE EXCEPTION 'SCCNOEJEC and SCCVER must be one printable character each'
        USING ERRCODE = 'OR004';
    END IF;
  END LOOP;
  DELETE FROM procedure_security p WHERE p.application_id = app_id
     AND p.proc_key = ordav_api._key(procedure);
  INSERT INTO procedure_security (application_id, proc_name, proc_key, defined)
    VALUES (app_id, ordav_api._printable(procedure, 255), ordav_api._key(procedure),
            CASE WHEN defined THEN 1 ELSE 0 END);
  detail := 'control security ' || CASE WHEN defined THEN 'defined' ELSE 'not defined' END ||
            '; group ' || group_code;
  FOR i IN 1..n LOOP
    DELETE FROM control_rules c WHERE c.application_id = app_id
       AND c.proc_key = ordav_api._key(procedure) AND c.control_key = ordav_api._key(controls[i])
       AND c.group_id = grp_id;
    IF noejecs[i] <> ' ' OR vers[i] <> ' ' THEN
      INSERT INTO control_rules (application_id, proc_name, proc_key, control, control_key,
                                 group_id, noejec, ver)
        VALUES (app_id, ordav_api._printable(procedure, 255), ordav_api._key(procedure),
                ordav_api._printable(controls[i], 255), ordav_api._key(controls[i]), grp_id,
                noejecs[i], vers[i]);
    END IF;
    detail := detail || '; ' || controls[i] || ' "' || noejecs[i] || vers[i] || '"';
  END LOOP;
  PERFORM ordav_api._audit_entry(s.user_name, ordav_api._origin(origin), 'control-security-set',
    '', (SELECT a.code FROM applications a WHERE a.id = app_id),
    ordav_api._printable(procedure, 255), ordav_api._printable(detail, 1000));
  PERFORM ordav_api._changed();
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.define_control_security(text, text, text, boolean, text,
  text[], text[], text[], text) TO @desktop@;

-- ---- the palette: a user's own marks, the options' words, what it may ask for ----

-- The user and application a palette call names: the session's own user (or, for an
-- administrator, any), and an application that exists.
CREATE FUNCTION ordav_api._palette_ids(s ordav_api.session, user_name text, application text,
    what text, OUT user_id bigint, OUT application_id bigint)
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
BEGIN
  PERFORM ordav_api._own_or_admin(s, user_name, what);
  SELECT u.id INTO user_id FROM users u WHERE u.name_key = ordav_api._key(coalesce(user_name, ''));
  SELECT a.id INTO application_id FROM applications a
   WHERE a.code_key = ordav_api._key(coalesce(application, ''));
END $$;

CREATE FUNCTION ordav_api.option_marks(token text, user_name text, application text)
  RETURNS TABLE (kind text, proc_key text)
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
  ids record;
BEGIN
  SELECT * INTO ids FROM ordav_api._palette_ids(s, user_name, application,
                                                'reading another user''s palette');
  RETURN QUERY SELECT 'pinned'::text, m.proc_key FROM option_marks m
    WHERE m.user_id = ids.user_id AND m.application_id = ids.application_id
      AND m.pinned_order IS NOT NULL ORDER BY m.pinned_order;
  RETURN QUERY SELECT 'recent'::text, m.proc_key FROM option_marks m
    WHERE m.user_id = ids.user_id AND m.application_id = ids.application_id
      AND m.used_order IS NOT NULL ORDER BY m.used_order DESC LIMIT 30;
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.option_marks(text, text, text) TO @desktop@;

CREATE FUNCTION ordav_api._require_palette_ids(s ordav_api.session, user_name text,
    application text, what text, OUT user_id bigint, OUT application_id bigint)
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
BEGIN
  SELECT * INTO user_id, application_id
    FROM ordav_api._palette_ids(s, user_name, application, what);
  IF user_id IS NULL THEN
    RAISE EXCEPTION 'no user "%"', ordav_api._printable(user_name, 255) USING ERRCODE = 'OR003';
  END IF;
  IF application_id IS NULL THEN
    RAISE EXCEPTION 'no application "%"', ordav_api._printable(application, 255)
      USING ERRCODE = 'OR003';
  END IF;
END $$;

CREATE FUNCTION ordav_api.note_recent_option(token text, user_name text, application text,
    procedure text) RETURNS void
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
  ids record;
  next bigint;
BEGIN
  PERFORM ordav_api._writers_turn();
  SELECT * INTO ids FROM ordav_api._require_palette_ids(s, user_name, application,
                                                        'changing another user''s palette');
  SELECT coalesce(max(m.used_order), 0) + 1 INTO next FROM option_marks m
   WHERE m.user_id = ids.user_id AND m.application_id = ids.application_id;
  INSERT INTO option_marks (user_id, application_id, proc_key, used_order)
    VALUES (ids.user_id, ids.application_id, ordav_api._key(procedure), next)
    ON CONFLICT ON CONSTRAINT option_marks_pkey DO UPDATE SET used_order = excluded.used_order;
  UPDATE option_marks m SET used_order = NULL
   WHERE m.user_id = ids.user_id AND m.application_id = ids.application_id
     AND m.used_order <= next - 30;
  DELETE FROM option_marks m WHERE m.user_id = ids.user_id
     AND m.application_id = ids.application_id AND m.used_order IS NULL
     AND m.pinned_order IS NULL;
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.note_recent_option(text, text, text, text) TO @desktop@;

CREATE FUNCTION ordav_api.set_favourite_option(token text, user_name text, application text,
    procedure text, favourite boolean) RETURNS void
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
  ids record;
  next bigint;
  key text := ordav_api._key(procedure);
BEGIN
  PERFORM ordav_api._writers_turn();
  SELECT * INTO ids FROM ordav_api._require_palette_ids(s, user_name, application,
                                                        'changing another user''s palette');
  IF favourite THEN
    IF EXISTS (SELECT 1 FROM option_marks m WHERE m.user_id = ids.user_id
                  AND m.application_id = ids.application_id AND m.proc_key = key
                  AND m.pinned_order IS NOT NULL) THEN
      RETURN;
    END IF;
    SELECT coalesce(max(m.pinned_order), 0) + 1 INTO next FROM option_marks m
     WHERE m.user_id = ids.user_id AND m.application_id = ids.application_id;
    INSERT INTO option_marks (user_id, application_id, proc_key, pinned_order)
      VALUES (ids.user_id, ids.application_id, key, next)
      ON CONFLICT ON CONSTRAINT option_marks_pkey DO UPDATE SET pinned_order = excluded.pinned_order;
  ELSE
    UPDATE option_marks m SET pinned_order = NULL WHERE m.user_id = ids.user_id
       AND m.application_id = ids.application_id AND m.proc_key = key;
    DELETE FROM option_marks m WHERE m.user_id = ids.user_id
       AND m.application_id = ids.application_id AND m.proc_key = key
       AND m.used_order IS NULL AND m.pinned_order IS NULL;
  END IF;
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.set_favourite_option(text, text, text, text, boolean)
  TO @desktop@;

-- Any session: the words administrators gave options ("" for every application).
CREATE FUNCTION ordav_api.option_aliases(token text, application text)
  RETURNS TABLE (application_code text, proc_name text, words text)
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
BEGIN
  RETURN QUERY SELECT a.code, o.proc_name, o.words FROM option_aliases o
    JOIN applications a ON a.id = o.application_id
   WHERE coalesce(application, '') = '' OR a.code_key = ordav_api._key(application)
   ORDER BY a.code_key, o.proc_key;
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.option_aliases(text, text) TO @desktop@;

CREATE FUNCTION ordav_api.shows_refused(token text, application text) RETURNS boolean
  LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
BEGIN
  RETURN coalesce((SELECT p.show_refused = 1 FROM palette_settings p
                     JOIN applications a ON a.id = p.application_id
                    WHERE a.code_key = ordav_api._key(application)), false);
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.shows_refused(text, text) TO @desktop@;

-- The session's user asks for an option the store, deciding now, refuses them: kept
-- with the deciding rule, and audited. What the desktop believed is not asked.
CREATE FUNCTION ordav_api.request_access(token text, user_name text, application text,
    procedure text, origin text)
  RETURNS TABLE (at text, user_name_out text, application_code text, proc_name text,
                 deciding_rule text)
  LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = @tables@, pg_temp
  AS $$
DECLARE
  s ordav_api.session := ordav_api._session(token);
  ids record;
  d record;
  now_text text := ordav_api._now();
  who text;
  app text;
BEGIN
  PERFORM ordav_api._writers_turn();
  SELECT * INTO ids FROM ordav_api._require_palette_ids(s, user_name, application,
                                                        'asking access for another user');
  SELECT * INTO d FROM ordav_api._decide(ids.user_id, ids.application_id,
                                         ordav_api._key(procedure));
  SELECT u.name INTO who FROM users u WHERE u.id = ids.user_id;
  SELECT a.code INTO app FROM applications a WHERE a.id = ids.application_id;
  IF d.allowed THEN
    RAISE EXCEPTION '"%" may run % already', who, ordav_api._printable(procedure, 255)
      USING ERRCODE = 'OR002';
  END IF;
  INSERT INTO access_requests (at, user_id, application_id, proc_name, proc_key, deciding_rule)
    VALUES (now_text, ids.user_id, ids.application_id, procedure, ordav_api._key(procedure),
            d.rule_text);
  PERFORM ordav_api._audit_entry(s.user_name, ordav_api._origin(origin), 'access-requested',
    who, app, ordav_api._printable(procedure, 255), 'refused by ' || d.rule_text);
  RETURN QUERY SELECT now_text, who, app, procedure, d.rule_text;
END $$;
GRANT EXECUTE ON FUNCTION ordav_api.request_access(text, text, text, text, text) TO @desktop@;
