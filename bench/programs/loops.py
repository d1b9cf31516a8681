# Nested loops with small-integer work in the inner one.
count = total = 0
for i in range(1, 5001):
    for j in range(1, 3001):
        if (i * j) % 7 == 1:
            count += 1
        else:
            total = (total + i + j) % 100003
print(count, total)
