# Counts the words of a text.
import re

text = "the quick brown fox jumps over the lazy dog " * 1000
count = 0
word = re.compile(r"[A-Za-z]+")
for _ in range(500):
    for _ in word.finditer(text):
        count += 1
print(count)
