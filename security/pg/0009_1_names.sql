-- How names compare on the server: the key the library makes (security/names.h). The
-- server's own lower() folds only ASCII under the C locale and nothing of it folds
-- case as Unicode does, so the folding comes as data: name_folds holds, for every code
-- point whose case folding is not itself, the text it folds to, filled from the same
-- library the program folds with by the migration that runs this file (and made anew
-- each time it runs). Run again, this file changes nothing that is there.

CREATE TABLE IF NOT EXISTS name_folds (
  code_point INTEGER PRIMARY KEY,
  folded TEXT NOT NULL);
REVOKE ALL ON name_folds FROM PUBLIC;

-- A name's key: trailing spaces gone; an ASCII name with its letters upper-case; any
-- other decomposed, folded code point by code point (ASCII letters to lower case, the
-- rest by the table), composed again, and then its ASCII letters upper-case: a
-- letter that carries an accent stays lower-case, one composed character.
CREATE OR REPLACE FUNCTION ordav_api._key(name text) RETURNS text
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
