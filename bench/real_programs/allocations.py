# An allocation-heavy Python run for scripts/real-programs.sh: containers built, thinned
# and rebuilt, strings joined and split, a JSON round trip, and forked children that
# allocate on the heap they inherited. Prints checksums only, the same on every heap.
import json
import os
import random
import sys
import zlib

n = int(sys.argv[1])
rng = random.Random(12345)

data = {}
for i in range(n):
    key = "k%d-%s" % (i, "x" * (i % 40))
    data[key] = [i, str(i * 31), {"a": i, "b": list(range(i % 17))}]
for round_ in range(3):
    for key in list(data)[::3]:
        del data[key]
    for i in range(n // 3):
        data["r%d-%d" % (round_, i)] = ("v" * rng.randrange(200), i)

words = sorted(data)
text = ",".join(words)
pieces = text.split("-")
blob = json.dumps({k: data[k] for k in words[: n // 4]}, sort_keys=True)
back = json.loads(blob)
objects = [[str(j) for j in range(i % 50)] for i in range(n)]
del objects[::2]

# Children allocate on the heap they inherited and report through a pipe.
sys.stdout.flush()
children = []
for c in range(4):
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        total = sum(len(str(x) * (x % 7)) for x in range(n // 4 + c))
        os.write(w, str(total).encode())
        os._exit(0)
    os.close(w)
    with os.fdopen(r) as pipe:
        children.append(pipe.read())
    os.waitpid(pid, 0)

print(len(data), zlib.crc32(text.encode()), len(pieces), zlib.crc32(blob.encode()), len(back),
      sum(map(len, objects)), " ".join(children))
