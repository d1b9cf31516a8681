# Integer arithmetic in a tight loop.
total = 0
for i in range(1, 20000001):
    total = (total * 31 + i % 7) % 1000003
print(total)
