# Builds long strings one piece at a time, then maps and reverses them.
total = reversed_total = 0
for _ in range(60):
    s = ""
    for i in range(1, 40001):
        s += str(i % 10)
    t = s.translate(str.maketrans("0123456789", "abcdefghij"))[::-1]
    total += len(s)
    reversed_total += len(t)
print(total, reversed_total)
