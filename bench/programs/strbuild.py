# Builds a long string one piece at a time, then maps and reverses it.
s = ""
for i in range(1, 200001):
    s += str(i % 10)
t = s.translate(str.maketrans("0123456789", "abcdefghij"))[::-1]
print(len(s), len(t))
