# Lists: a sieve of Eratosthenes over a list of 500,000 flags, then a
# queue of 200,000 people counted off in threes (put at the back, get from
# the front) until one is left.
from collections import deque

n = 500000
flags = [1] * (n + 1)
flags[0] = flags[1] = 0
i = 2
while i * i <= n:
    if flags[i] == 1:
        for j in range(i * i, n + 1, i):
            flags[j] = 0
    i += 1
count = 0
last = 0
for i in range(1, n + 1):
    if flags[i] == 1:
        count += 1
        last = i
print(count, "primes up to", n, end="")
print(", the last", last)
queue = deque(range(1, 200001))
while len(queue) > 1:
    for _ in range(2):
        queue.append(queue.popleft())
    queue.popleft()
print("the last one left:", queue.popleft())
