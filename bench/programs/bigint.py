# Large integers: 1000 factorial and Fibonacci numbers past 2 ^ 64.
f = 1
for i in range(2, 1001):
    f *= i
print(len(str(f)))
a, b = 0, 1
for _ in range(5000):
    a, b = b, a + b
print(len(str(b)))
