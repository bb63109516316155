// Tables of the team-space, message, people, inbox, album and backup
// families, created with the rest of the schema (Database::createSchema).
#pragma once

namespace movari::local {

// Script that Database::createSchema() runs after the service's own tables, in the same
// transaction, so a failure here undoes both. IF NOT EXISTS lets it run at every open, but an
// existing table is left as it is: a column added here does not reach a database that already has
// the table. No foreign keys are declared, so SQLite does not check links such as
// package_items.package_id or backup_snapshots.source_id, nor remove dependent rows. The composite
// keys allow one team_members row per space and account, and one relations row per account, type
// and member. In smb_denied the presence of a row is the whole information.
inline constexpr const char* kFamilySchema = R"sql(
CREATE TABLE IF NOT EXISTS team_spaces(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  owner_id INTEGER NOT NULL,
  modified_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS team_members(
  space_id INTEGER NOT NULL,
  account_id INTEGER NOT NULL,
  joined_ms INTEGER NOT NULL,
  PRIMARY KEY(space_id, account_id));
CREATE INDEX IF NOT EXISTS team_members_account ON team_members(account_id);
CREATE TABLE IF NOT EXISTS messages(
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  message TEXT NOT NULL,
  url TEXT NOT NULL,
  is_sso INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  delivered INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS messages_account ON messages(account_id, delivered);
CREATE TABLE IF NOT EXISTS relations(
  account_id INTEGER NOT NULL,
  relation_type INTEGER NOT NULL,
  member_id INTEGER NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  created_ms INTEGER NOT NULL,
  PRIMARY KEY(account_id, relation_type, member_id));
CREATE TABLE IF NOT EXISTS smb_denied(account_id INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS packages(
  id INTEGER PRIMARY KEY,
  sender_id INTEGER NOT NULL,
  space_id INTEGER NOT NULL,
  note TEXT NOT NULL,
  feedback INTEGER NOT NULL,
  send_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS package_items(
  id INTEGER PRIMARY KEY,
  package_id INTEGER NOT NULL,
  parent_path TEXT NOT NULL,
  name TEXT NOT NULL,
  is_folder INTEGER NOT NULL,
  size INTEGER NOT NULL,
  source_id INTEGER NOT NULL,
  level INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS package_items_package ON package_items(package_id, parent_path);
CREATE TABLE IF NOT EXISTS inboxes(
  id INTEGER PRIMARY KEY,
  package_id INTEGER NOT NULL,
  receiver_id INTEGER NOT NULL,
  biz_status INTEGER NOT NULL DEFAULT 1,
  received INTEGER NOT NULL DEFAULT 0,
  saved_to TEXT);
CREATE INDEX IF NOT EXISTS inboxes_receiver ON inboxes(receiver_id, id);
CREATE TABLE IF NOT EXISTS photos(
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  file_id INTEGER NOT NULL,
  version INTEGER NOT NULL,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  capture_ms INTEGER NOT NULL,
  file_type INTEGER NOT NULL,
  status INTEGER NOT NULL DEFAULT 0,
  modified_ms INTEGER NOT NULL,
  ukey TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS photos_account ON photos(account_id, modified_ms, id);
CREATE TABLE IF NOT EXISTS backup_sources(
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  path TEXT NOT NULL,
  mode INTEGER NOT NULL,
  status INTEGER NOT NULL,
  computer_name TEXT NOT NULL,
  disk_serial TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS backup_snapshots(
  id INTEGER PRIMARY KEY,
  source_id INTEGER NOT NULL,
  size INTEGER NOT NULL,
  backup_ms INTEGER NOT NULL,
  file_count INTEGER NOT NULL,
  dir_count INTEGER NOT NULL,
  summary TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS backup_resources(
  id INTEGER PRIMARY KEY,
  snapshot_id INTEGER NOT NULL,
  type INTEGER NOT NULL,
  name TEXT NOT NULL,
  full_name TEXT NOT NULL,
  version INTEGER NOT NULL,
  size INTEGER NOT NULL);
)sql";

}  // namespace movari::local
