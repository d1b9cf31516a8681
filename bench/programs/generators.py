# Generators: a generator that yields each number of a Collatz sequence,
# consumed by a for loop for the starting numbers 1 to 30,000; then
# generators advanced one step at a time with next: one that produces
# 1,000,000 squares, and one short-lived generator over the sequence of
# every fifth starting number.


def collatz(n):
    """The numbers of the Collatz sequence from n down to 1."""
    yield n
    while n > 1:
        n = n // 2 if n % 2 == 0 else 3 * n + 1
        yield n


steps = highest = 0
for n in range(1, 30001):
    for v in collatz(n):
        steps += 1
        if v > highest:
            highest = v
print(steps, "steps, the highest", highest)
squares = ((i % 1000) ** 2 for i in range(1, 1000001))
total = 0
for _ in range(1000000):
    total = (total + next(squares)) % 1000003
print("squares:", total)
longest = start = 0
for n in range(1, 30001, 5):
    c = collatz(n)
    length = 0
    while next(c, None) is not None:
        length += 1
    if length > longest:
        longest = length
        start = n
print(f"longest from {start}: {longest}")
