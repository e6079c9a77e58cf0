import { describe, expect, it } from 'vitest';
import { buildFileTree, type TreeItem, type TreeNode } from './vaulttree';

const item = (path: string, title: string, folder: string, modified: number): TreeItem => ({ path, title, folder, modified });

function shape(n: TreeNode, items: TreeItem[]): unknown {
  return { name: n.name, path: n.path, children: n.children.map((c) => shape(c, items)), items: n.items.map((i) => items[i].path) };
}

describe('the Files tree', () => {
  it('orders folders by name and notes by title without regard to case, newer first among equals', () => {
    const items = [item('a/beta.md', 'beta', 'a', 1), item('a/Alpha.md', 'Alpha', 'a', 1), item('a/x/alpha.md', 'alpha', 'a', 5)];
    // the same title in one folder: the newer first
    items[2] = item('a/alpha.md', 'alpha', 'a', 5);
    const t = buildFileTree(items, ['B', 'a', 'a/c']);
    expect(shape(t, items)).toEqual({
      name: '',
      path: '',
      items: [],
      children: [
        { name: 'a', path: 'a', items: ['a/alpha.md', 'a/Alpha.md', 'a/beta.md'], children: [{ name: 'c', path: 'a/c', items: [], children: [] }] },
        { name: 'B', path: 'B', items: [], children: [] },
      ],
    });
  });
  it('keeps folders that differ only in case apart, in the order they came', () => {
    const t = buildFileTree([], ['Docs', 'docs']);
    expect(t.children.map((c) => c.path)).toEqual(['Docs', 'docs']);
  });
  it('files a note of an unlisted folder under made nodes, and top notes at the root', () => {
    const items = [item('top.md', 'top', '', 0), item('x/y/z.md', 'z', 'x/y', 0)];
    const t = buildFileTree(items, []);
    expect(t.items).toEqual([0]);
    expect(t.children[0].path).toBe('x');
    expect(t.children[0].children[0].path).toBe('x/y');
    expect(t.children[0].children[0].items).toEqual([1]);
  });
});
