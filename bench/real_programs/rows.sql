-- An in-memory database for scripts/real-programs.sh: @rows rows inserted, indexed,
-- grouped, sorted, updated and deleted. The output is the same on every heap.
CREATE TABLE t(id INTEGER PRIMARY KEY, grp INTEGER, name TEXT, val REAL);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < @rows)
INSERT INTO t SELECT i, i % 97, printf('n%07d-%s', (i * 7919) % 1000003, substr('abcdefghijklmnop', 1 + i % 16)),
  (i * 37 % 1000) / 7.0 FROM n;
CREATE INDEX t_name ON t(name);
CREATE INDEX t_grp_val ON t(grp, val);
SELECT grp, count(*), round(sum(val), 3), min(name), max(name) FROM t GROUP BY grp ORDER BY grp LIMIT 5;
SELECT count(DISTINCT name), count(DISTINCT val) FROM t;
UPDATE t SET name = name || '-updated-' || id WHERE id % 3 = 0;
DELETE FROM t WHERE id % 5 = 0;
SELECT name FROM t ORDER BY val DESC, name LIMIT 3 OFFSET 1000;
SELECT length(group_concat(name, ',')) FROM (SELECT name FROM t ORDER BY name);
SELECT a.grp, count(*) FROM t AS a JOIN t AS b ON a.id = b.id + 1 AND a.grp = b.grp + 1
  GROUP BY a.grp ORDER BY 2 DESC, 1 LIMIT 3;
SELECT count(*), sum(length(name)) FROM t;
