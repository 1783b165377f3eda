-- The tables migration 9 adds on PostgreSQL, beside the store's functions: who the
-- store's roles are, and what signing in on the server keeps. Run once, by that
-- migration, as the store's owner role; @tables@ and the role names are filled in as
-- in the api_*.sql files.

-- Which roles are the store's, for its owner's tools (no client reads it).
CREATE TABLE store_roles (
  purpose TEXT PRIMARY KEY CHECK (purpose IN ('owner', 'desktop', 'admin')),
  role_name TEXT NOT NULL UNIQUE);

-- The secret behind the salts of unknown names, and how long a session lasts.
CREATE TABLE sign_in_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  unknown_name_secret BYTEA NOT NULL,
  session_hours INTEGER NOT NULL DEFAULT 12 CHECK (session_hours BETWEEN 1 AND 720));
-- gen_random_uuid() draws from the server's strong random source; three of them
-- hold 366 random bits.
INSERT INTO sign_in_settings (id, unknown_name_secret) VALUES (1, sha256(convert_to(
  gen_random_uuid()::text || gen_random_uuid()::text || gen_random_uuid()::text, 'UTF8')));

CREATE TABLE sessions (
  token_hash BYTEA PRIMARY KEY,
  user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  application_id BIGINT NOT NULL REFERENCES applications (id) ON DELETE CASCADE,
  backend_pid INTEGER NOT NULL,
  backend_mark UUID NOT NULL,
  started_at TIMESTAMPTZ NOT NULL,
  expires_at TIMESTAMPTZ NOT NULL);
CREATE INDEX sessions_expiry ON sessions (expires_at);
CREATE INDEX sessions_user ON sessions (user_id);

-- Attempts begun and not yet finished: what the proof is checked against, and which
-- failure in a row the attempt reserved (0: none was left, the name is locked).
CREATE TABLE sign_in_attempts (
  nonce TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  application TEXT NOT NULL,
  name_key TEXT NOT NULL,
  user_id BIGINT REFERENCES users (id) ON DELETE CASCADE,
  application_id BIGINT NOT NULL REFERENCES applications (id) ON DELETE CASCADE,
  attempt INTEGER NOT NULL,
  disabled BOOLEAN NOT NULL,
  verifier TEXT NOT NULL,
  backend_pid INTEGER NOT NULL,
  backend_mark UUID NOT NULL,
  expires_at TIMESTAMPTZ NOT NULL);
CREATE INDEX sign_in_attempts_expiry ON sign_in_attempts (expires_at);
