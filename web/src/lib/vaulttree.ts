// The Files tree of the vault page: folders (with the ones that hold no note)
// and the notes filed in them; sub-folders by name and notes by title, both
// without regard to case, newer first among equal titles.

export interface TreeItem {
  path: string;
  title: string;
  folder: string;
  modified: number;
}

export interface TreeNode {
  path: string;
  name: string;
  children: TreeNode[];
  items: number[]; // indexes into the item list
}

function insertPath(node: TreeNode, path: string): TreeNode {
  let at = node;
  let running = '';
  for (const part of path.split('/')) {
    if (!part) continue;
    running = running ? `${running}/${part}` : part;
    let child = at.children.find((c) => c.name === part);
    if (!child) {
      child = { path: running, name: part, children: [], items: [] };
      at.children.push(child);
    }
    at = child;
  }
  return at;
}

// Lower-cased texts compared code unit by code unit; a prefix comes first.
const cmp = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function buildFileTree(items: TreeItem[], folders: string[]): TreeNode {
  const root: TreeNode = { path: '', name: '', children: [], items: [] };
  // A map from folder path to node keeps 10,000 notes in 200 folders cheap.
  const byPath = new Map<string, TreeNode>([['', root]]);
  const nodeFor = (path: string) => {
    let n = byPath.get(path);
    if (!n) {
      n = insertPath(root, path);
      byPath.set(path, n);
    }
    return n;
  };
  for (const f of folders) if (f) nodeFor(f);
  items.forEach((it, i) => nodeFor(it.folder).items.push(i));
  const lowerTitle = items.map((it) => it.title.toLowerCase());
  const order = (n: TreeNode) => {
    const names = new Map(n.children.map((c) => [c, c.name.toLowerCase()]));
    n.children.sort((a, b) => cmp(names.get(a)!, names.get(b)!));
    n.items.sort((a, b) => cmp(lowerTitle[a], lowerTitle[b]) || items[b].modified - items[a].modified);
    for (const c of n.children) order(c);
  };
  order(root);
  return root;
}
